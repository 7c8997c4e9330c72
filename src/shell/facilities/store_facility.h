#pragma once
// The pages' key-value stores ("plugin:store|…"): settings.json and local_state.json in the
// app-data folder, one in-memory copy per file shared by both windows, written atomically on
// request, 100 ms after the last change, and at exit. A page names a store, never a path.
#include <filesystem>
#include <memory>
#include <optional>

#include "core/store/json_store.h"
#include "core/store/scheduler.h"
#include "shell/app.h"

namespace nimbrel::shell {

class StoreFacility final : public Facility {
 public:
  // `folder`: where the files live; by default the app-data folder of the application identifier.
  explicit StoreFacility(std::optional<std::filesystem::path> folder = std::nullopt);
  ~StoreFacility() override;

  std::string_view name() const override { return "store"; }
  InitResult init(App& app) override;
  bool handle(App& app, Call& call) override;
  // Saves every open store once more.
  void on_exit(App& app) override;

 private:
  void save(const std::shared_ptr<store::JsonStore>& store, const Reply& reply);

  std::optional<std::filesystem::path> folder_;
  // Runs auto-saves and explicit saves off the UI thread, one at a time.
  std::unique_ptr<store::TimerThread> timer_;
  std::unique_ptr<store::StoreRegistry> registry_;
  bool exited_ = false;
};

}  // namespace nimbrel::shell
