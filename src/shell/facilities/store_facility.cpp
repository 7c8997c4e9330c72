/*
 * Lets pages open JSON stores by name and work on them through numeric handles. load and get_store
 * put a StoreHandle into the app's resource table and return its id; the other commands bring that
 * id back, and handle looks it up under the caller's label before touching the store. init creates
 * the timer and then the registry that uses it, so calls before init are rejected. While the
 * program runs, explicit saves go through the timer; on_exit stops it and writes the stores
 * directly.
 */
#include "shell/facilities/store_facility.h"

#include <limits>

#include "platform/paths.h"

namespace nimbrel::shell {
namespace {

using nlohmann::json;

// A page's handle on a store; closing it leaves the shared copy open for the others.
struct StoreHandle final : Resource {
  explicit StoreHandle(std::shared_ptr<store::JsonStore> s) : store(std::move(s)) {}
  std::shared_ptr<store::JsonStore> store;
};

bool reject(Call& call, std::string error) {
  call.reply.reject(std::move(error));
  return true;
}

// Gives nullopt both for a missing argument and for one of another type, so callers report the two
// cases with the same error.
std::optional<std::string> string_arg(const Call& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads `options` of a load: {defaults?: object, autoSave?: boolean or milliseconds}.
std::optional<store::StoreOptions> load_options(const json& args, std::string& error) {
  // Starts from the preset StoreOptions and changes only what the page sent as non-null. Absent
  // options are therefore a success, while nullopt means failure with `error` filled in.
  store::StoreOptions options;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return options;
  if (!it->is_object()) {
    error = "invalid args: options";
    return std::nullopt;
  }
  const json& o = *it;
  if (auto d = o.find("defaults"); d != o.end() && !d->is_null()) {
    if (!d->is_object()) {
      error = "invalid args: defaults";
      return std::nullopt;
    }
    options.defaults = *d;
  }
  if (auto a = o.find("autoSave"); a != o.end() && !a->is_null()) {
    // true keeps the preset delay, false switches auto-save off, and a number sets the delay, so
    // 250 means 250 ms. 60000 is still accepted; 60001, -1 and 1.5 are refused.
    if (a->is_boolean()) {
      if (!a->get<bool>()) options.auto_save.reset();
    } else if (a->is_number_unsigned() && a->get<std::uint64_t>() <= 60'000) {
      options.auto_save = std::chrono::milliseconds(a->get<std::uint64_t>());
    } else {
      error = "invalid args: autoSave";
      return std::nullopt;
    }
  }
  return options;
}

// Each pair becomes a two-element array in the order given: a=1 and b=2 are sent as
// [["a",1],["b",2]].
json entries_json(const std::vector<std::pair<std::string, json>>& entries) {
  json out = json::array();
  for (const auto& [key, value] : entries) out.push_back(json::array({key, value}));
  return out;
}

}  // namespace

StoreFacility::StoreFacility(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

StoreFacility::~StoreFacility() {
  // The timer exists only once init has run. It is stopped before the members are destroyed, and
  // registry_, declared after timer_, is then destroyed before it.
  if (timer_) timer_->stop();
}

InitResult StoreFacility::init(App& app) {
  std::filesystem::path folder;
  if (folder_) folder = *folder_;
  else if (auto dir = platform::app_data_dir(app.context().config.identifier)) folder = *dir;
  // Without a folder the stores still work in memory; their saves fail.
  timer_ = std::make_unique<store::TimerThread>();
  registry_ = std::make_unique<store::StoreRegistry>(folder, platform::ensure_private_dir, *timer_);
  return InitResult::ok();
}

void StoreFacility::save(const std::shared_ptr<store::JsonStore>& store, const Reply& reply) {
  // The lambda shares ownership of the store and copies the reply, so both last until the write
  // runs even if the page has closed its handle by then.
  auto write = [store, reply] {
    if (auto failure = store->save()) reply.reject(*failure);
    else reply.resolve(nullptr);
  };
  // Off the UI thread while running: fsync may take a while. At exit there is no thread left.
  if (exited_) write();
  else timer_->schedule(std::chrono::milliseconds(0), std::move(write));
}

bool StoreFacility::handle(App& app, Call& call) {
  if (!registry_) return reject(call, "store not started");
  const std::string& cmd = call.command;

  if (cmd == "load" || cmd == "get_store") {
    auto path = string_arg(call, "path");
    if (!path) return reject(call, "invalid args: path");
    // Checked ahead of both commands, so a refused name never reaches the registry.
    if (!store::StoreRegistry::allowed_name(*path)) return reject(call, "store name not allowed: " + *path);
    std::shared_ptr<store::JsonStore> opened;
    if (cmd == "load") {
      std::string error;
      auto options = load_options(call.args, error);
      if (!options) return reject(call, error);
      auto result = registry_->open(*path, std::move(*options));
      if (!result.store) return reject(call, result.error);
      opened = result.store;
    } else {
      // get_store does not open anything: a store that is not open yet gives null instead of an
      // error.
      opened = registry_->find(*path);
      if (!opened) {
        call.reply.resolve(nullptr);
        return true;
      }
    }
    // Each success adds a new handle, so loading one name twice gives the page two ids.
    call.reply.resolve(app.resources().add(std::make_shared<StoreHandle>(opened), call.caller.label));
    return true;
  }

  // Commands are matched before the arguments are looked at, so an unknown one returns false
  // whatever its rid.
  static const char* const kOnHandle[] = {"get",    "set",     "save",   "has",   "delete", "keys",
                                          "values", "entries", "length", "clear", "reset",  "reload"};
  bool known = false;
  for (const char* c : kOnHandle) known = known || cmd == c;
  if (!known) return false;

  // The range test has to precede the narrowing to 32 bits: without it 4294967297 would become id
  // 1.
  const json& rid = call.args.value("rid", json());
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return reject(call, "invalid args: rid");
  auto handle = app.resources().get<StoreHandle>(rid.get<std::uint32_t>(), call.caller.label);
  if (!handle) return reject(call, "invalid resource id");
  const auto& store = handle->store;

  if (cmd == "get" || cmd == "set" || cmd == "has" || cmd == "delete") {
    auto key = string_arg(call, "key");
    if (!key) return reject(call, "invalid args: key");
    if (cmd == "get") {
      auto value = store->get(*key);
      // The second element separates a stored null, [null,true], from a missing key, [null,false].
      call.reply.resolve(json::array({value ? *value : json(nullptr), value.has_value()}));
    } else if (cmd == "set") {
      // A value the page left undefined arrives without the member: store null.
      store->set(*key, call.args.value("value", json()));
      call.reply.resolve(nullptr);
    } else if (cmd == "has") {
      call.reply.resolve(store->has(*key));
    } else {
      call.reply.resolve(store->erase(*key));
    }
  } else if (cmd == "save") {
    save(store, call.reply);
  } else if (cmd == "keys") {
    call.reply.resolve(store->keys());
  } else if (cmd == "values") {
    call.reply.resolve(store->values());
  } else if (cmd == "entries") {
    call.reply.resolve(entries_json(store->entries()));
  } else if (cmd == "length") {
    call.reply.resolve(store->size());
  } else {
    // Only clear, reset and reload can get here, as the list above let no other command through.
    if (cmd == "clear") store->clear();
    else if (cmd == "reset") store->reset();
    else store->reload();
    call.reply.resolve(nullptr);
  }
  return true;
}

void StoreFacility::on_exit(App&) {
  if (!registry_ || exited_) return;
  // From now on save writes on the calling thread rather than scheduling on a stopped timer. The
  // flag also makes a second on_exit return early.
  exited_ = true;
  timer_->stop();  // pending auto-saves are covered by the saves below
  registry_->save_all();
}

}  // namespace nimbrel::shell
