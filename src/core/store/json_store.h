#pragma once
// The pages' key-value stores: one JSON object per file, read once, held in memory as one copy
// shared by every window, and written whole (atomically) on request, shortly after changes, and
// at exit. Values are never logged or put into error texts.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/scheduler.h"

namespace nimbrel::store {

using Json = nlohmann::json;

// Creates the stores' folder (private) when needed; returns the failure's text.
using PrepareFolder = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

struct StoreOptions {
  // Top-level keys and their values for keys the file does not hold.
  Json defaults = Json::object();
  // Save this long after the last change; nothing = only on request and at exit.
  std::optional<std::chrono::milliseconds> auto_save = kDefaultAutoSave;

  static constexpr std::chrono::milliseconds kDefaultAutoSave{100};
};

class JsonStore : public std::enable_shared_from_this<JsonStore> {
 public:
  // Reads the file at once. `folder` empty means there is nowhere to save: the store then lives
  // in memory and every save fails.
  JsonStore(std::filesystem::path folder, std::string name, PrepareFolder prepare, Scheduler& scheduler,
            StoreOptions options);
  ~JsonStore();
  JsonStore(const JsonStore&) = delete;
  JsonStore& operator=(const JsonStore&) = delete;

  const std::string& name() const noexcept { return name_; }
  std::filesystem::path file() const;

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t size() const;

  // Changes; each one (re)starts the auto-save delay.
  void set(const std::string& key, Json value);
  bool erase(const std::string& key);  // true when the key was there
  void clear();
  void reset();  // back to the defaults
  // Reads the file again, dropping unsaved changes.
  void reload();

  // Writes the file now and cancels a pending auto-save. Returns the failure's text.
  std::optional<std::string> save();
  // Turns auto-save on for a store first opened without it.
  void enable_auto_save(std::chrono::milliseconds delay);

  static constexpr std::size_t kMaxFileSize = 64 * 1024 * 1024;

 private:
  void read_file();  // data_mutex_ held
  void changed();    // data_mutex_ held
  void cancel_pending();

  const std::filesystem::path folder_;
  const std::string name_;
  const PrepareFolder prepare_;
  Scheduler& scheduler_;
  const Json defaults_;
  std::optional<std::chrono::milliseconds> auto_save_;

  mutable std::mutex data_mutex_;
  Json data_ = Json::object();
  // The file could not be used when it was read: keep it aside before it is overwritten.
  bool keep_aside_ = false;
  std::optional<Scheduler::Token> pending_;
  // One write at a time, each writing the content as it is when the write starts, so the file
  // always ends with the newest content.
  std::mutex write_mutex_;
};

// Every store of the program, by file name.
class StoreRegistry {
 public:
  StoreRegistry(std::filesystem::path folder, PrepareFolder prepare, Scheduler& scheduler);

  // Only the pages' own store files; never a path.
  static bool allowed_name(std::string_view name);

  struct Opened {
    std::shared_ptr<JsonStore> store;  // null when refused
    std::string error;
  };
  // The first opening of a name reads its file with these options; later ones share that copy
  // (and may only turn auto-save on).
  Opened open(std::string_view name, StoreOptions options);
  // An open store, or null.
  std::shared_ptr<JsonStore> find(std::string_view name) const;
  // Saves every open store; the first failure's text, if any.
  std::optional<std::string> save_all();

 private:
  const std::filesystem::path folder_;
  const PrepareFolder prepare_;
  Scheduler& scheduler_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JsonStore>, std::less<>> stores_;
};

}  // namespace nimbrel::store
