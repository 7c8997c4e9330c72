/*
 * Keeps JSON objects in memory, backs each with a file, and hands out one shared store per allowed
 * name. A change updates the data and restarts a delayed save; saving takes a text snapshot under
 * the data lock, then prepares the folder and writes without that lock, so readers do not wait for
 * the disk. Where both of a store's locks are needed, the write lock is taken first. Delayed saves
 * reach the store through a weak pointer, so they work only for stores owned by a shared pointer,
 * as the registry creates them.
 */
#include "core/store/json_store.h"

#include <array>
#include <system_error>

#include "core/store/atomic_file.h"

namespace nimbrel::store {
namespace {

constexpr std::array kAllowedNames = {std::string_view("settings.json"), std::string_view("local_state.json")};

// Defaults of another type, such as an array, become an empty object, so data_ always starts as an
// object that can be indexed by key.
Json object_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

// Gives names such as "settings.json.corrupt-1700000000"; two within the same second are told
// apart by the suffix move_aside adds.
std::string aside_name(const std::string& name) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return name + ".corrupt-" + std::to_string(seconds.count());
}

}  // namespace

JsonStore::JsonStore(std::filesystem::path folder, std::string name, PrepareFolder prepare, Scheduler& scheduler,
                     StoreOptions options)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      prepare_(std::move(prepare)),
      scheduler_(scheduler),
      defaults_(object_or_empty(options.defaults)),
      auto_save_(options.auto_save) {
  std::lock_guard lock(data_mutex_);
  read_file();
}

JsonStore::~JsonStore() { cancel_pending(); }

std::filesystem::path JsonStore::file() const { return folder_.empty() ? std::filesystem::path() : folder_ / name_; }

void JsonStore::read_file() {
  data_ = defaults_;
  keep_aside_ = false;
  if (folder_.empty()) return;
  ReadResult read = read_small_file(file(), kMaxFileSize);
  if (read.kind == ReadResult::Kind::absent) return;
  // With exceptions off, invalid text gives a discarded value, and an unreadable file gives null.
  // Neither is an object, so both take the same branch as valid JSON of the wrong type.
  Json parsed = read.kind == ReadResult::Kind::ok ? Json::parse(read.content, nullptr, false) : Json();
  if (!parsed.is_object()) {
    // Counts as absent; what it held is kept aside when the first save replaces it.
    keep_aside_ = true;
    return;
  }
  // Merges top-level keys only: defaults {"a":1,"b":2} and a file with {"b":5} give a = 1 and b =
  // 5. A nested object from the file replaces the default one whole.
  for (auto& [key, value] : parsed.items()) data_[key] = std::move(value);
}

void JsonStore::changed() {
  if (!auto_save_) return;
  // Dropping the earlier timer makes a burst of changes end in one save: with a delay of 100 ms,
  // changes at 0 and 60 ms are saved at about 160 ms.
  if (pending_) scheduler_.cancel(*pending_);
  // The weak pointer keeps a waiting timer from prolonging the store's life, and a callback that
  // runs after the store is gone does nothing.
  pending_ = scheduler_.schedule(*auto_save_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->save();
  });
}

void JsonStore::cancel_pending() {
  // Takes the lock itself, and the mutex is not recursive, so methods that already hold it cancel
  // the timer inline instead.
  std::lock_guard lock(data_mutex_);
  if (pending_) scheduler_.cancel(*pending_);
  pending_.reset();
}

std::optional<Json> JsonStore::get(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool JsonStore::has(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  return data_.contains(key);
}

std::vector<std::string> JsonStore::keys() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : data_.items()) out.push_back(key);
  return out;
}

std::vector<Json> JsonStore::values() const {
  std::lock_guard lock(data_mutex_);
  std::vector<Json> out;
  for (const auto& [key, value] : data_.items()) out.push_back(value);
  return out;
}

std::vector<std::pair<std::string, Json>> JsonStore::entries() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& [key, value] : data_.items()) out.emplace_back(key, value);
  return out;
}

std::size_t JsonStore::size() const {
  std::lock_guard lock(data_mutex_);
  return data_.size();
}

void JsonStore::set(const std::string& key, Json value) {
  std::lock_guard lock(data_mutex_);
  data_[key] = std::move(value);
  changed();
}

bool JsonStore::erase(const std::string& key) {
  std::lock_guard lock(data_mutex_);
  // Removing a missing key changes nothing, so no save is scheduled.
  if (data_.erase(key) == 0) return false;
  changed();
  return true;
}

void JsonStore::clear() {
  std::lock_guard lock(data_mutex_);
  // Drops the defaults as well, unlike reset.
  data_ = Json::object();
  changed();
}

void JsonStore::reset() {
  std::lock_guard lock(data_mutex_);
  data_ = defaults_;
  changed();
}

void JsonStore::reload() {
  std::lock_guard lock(data_mutex_);
  // A timer left running would only write back what was just read.
  if (pending_) scheduler_.cancel(*pending_);
  pending_.reset();
  read_file();
}

void JsonStore::enable_auto_save(std::chrono::milliseconds delay) {
  std::lock_guard lock(data_mutex_);
  // The first delay stays in force; later calls do not alter it. Changes made before this call get
  // no timer until the next change or save.
  if (!auto_save_) auto_save_ = delay;
}

std::optional<std::string> JsonStore::save() {
  // Held for the whole save, so a second caller waits and then takes its snapshot after the first
  // write, never overwriting newer content with older.
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  bool keep_aside = false;
  {
    std::lock_guard lock(data_mutex_);
    // The snapshot below covers all changes so far, so their timer is no longer needed. A change
    // made after the lock is released starts its own.
    if (pending_) scheduler_.cancel(*pending_);
    pending_.reset();
    // Page text may hold lone surrogates turned into invalid UTF-8; never let that throw here.
    text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
    keep_aside = keep_aside_;
  }
  if (folder_.empty()) return "store save failed: no folder for the store files";
  if (auto failure = prepare_(folder_)) return "store save failed: " + *failure;
  // The order matters: the old file must be moved away before the write, which would otherwise
  // replace it.
  if (keep_aside) {
    // What could not be read may still be the user's: it goes aside whole, or nothing is written.
    if (auto failure = move_aside(file(), aside_name(name_)))
      return "store save failed: " + name_ + " could not be read and " + *failure;
    std::lock_guard lock(data_mutex_);
    // Cleared only once the move has succeeded, so after a failed move the next save tries it
    // again.
    keep_aside_ = false;
  }
  if (auto failure = write_file_atomically(file(), text)) return "store save failed: " + *failure;
  return std::nullopt;
}

StoreRegistry::StoreRegistry(std::filesystem::path folder, PrepareFolder prepare, Scheduler& scheduler)
    : folder_(std::move(folder)), prepare_(std::move(prepare)), scheduler_(scheduler) {}

bool StoreRegistry::allowed_name(std::string_view name) {
  for (auto allowed : kAllowedNames)
    if (name == allowed) return true;
  return false;
}

StoreRegistry::Opened StoreRegistry::open(std::string_view name, StoreOptions options) {
  if (!allowed_name(name)) return {nullptr, "store name not allowed: " + std::string(name)};
  // Held while the store is built, which includes reading its file, so two simultaneous openings
  // of one name cannot create two copies.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(name); it != stores_.end()) {
    // An already open store ignores the new defaults, since its data is loaded.
    if (options.auto_save) it->second->enable_auto_save(*options.auto_save);
    return {it->second, {}};
  }
  auto store = std::make_shared<JsonStore>(folder_, std::string(name), prepare_, scheduler_, std::move(options));
  stores_.emplace(std::string(name), store);
  return {store, {}};
}

std::shared_ptr<JsonStore> StoreRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : it->second;
}

std::optional<std::string> StoreRegistry::save_all() {
  std::vector<std::shared_ptr<JsonStore>> stores;
  {
    std::lock_guard lock(mutex_);
    // Copying the shared pointers keeps the stores alive and lets the slow saves run without
    // blocking open and find.
    for (const auto& [name, store] : stores_) stores.push_back(store);
  }
  std::optional<std::string> first_failure;
  for (const auto& store : stores) {
    auto failure = store->save();
    // A failure does not stop the loop: the remaining stores are still saved, and later failure
    // texts are dropped.
    if (failure && !first_failure) first_failure = std::move(failure);
  }
  return first_failure;
}

}  // namespace nimbrel::store
