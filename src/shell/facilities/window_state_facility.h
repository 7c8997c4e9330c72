#pragma once
// Window geometry persistence ("plugin:window-state|…"): reads .window-state.json from the
// app-data folder once at start, applies it to each window as the shell creates it, follows
// moves and resizes in memory, and writes the file at a normal exit. Every failure is silent.
// UI thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_state/window_state.h"
#include "shell/app.h"

namespace nimbrel::shell {

class WindowStateFacility final : public Facility {
 public:
  // `folder`: where the file lives; by default the app-data folder of the application identifier.
  explicit WindowStateFacility(std::optional<std::filesystem::path> folder = std::nullopt);

  std::string_view name() const override { return "window-state"; }
  InitResult init(App& app) override;
  void on_window_created(App& app, platform::NativeWindow& window) override;
  bool handle(App& app, Call& call) override;
  void on_exit(App& app) override;

  // Takes the window's present state into its entry; the close handler calls it before hiding.
  void refresh(std::string_view label);
  // The entry held for a label, if any.
  std::optional<window_state::Geometry> entry(std::string_view label) const;

 private:
  // `shown`: whether the window is, or is about to be, on screen; only such a window is shown here.
  void apply(App& app, platform::NativeWindow& window, bool shown);
  void track(platform::NativeWindow& window, const platform::WindowEvent& event);
  // Refreshes the live windows' entries and replaces the file; false when that failed.
  bool save(App& app);

  std::optional<std::filesystem::path> folder_;
  App* app_ = nullptr;
  window_state::Cache cache_;
  // The windows whose moves and resizes are followed, by label: whether each was maximized at its last move.
  std::map<std::string, bool, std::less<>> tracked_;
  bool restoring_ = false;  // moves and resizes caused by applying are not followed
};

}  // namespace nimbrel::shell
