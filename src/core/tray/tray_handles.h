#pragma once
// The tray's shared native state, registered once by the set-up step and read by the tray
// commands: the pause and sound items and the lock-guarded map from monitor key ("auto" or a
// monitor id) to its check item. Filled completely before it is registered; never changed after.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/tray/menu_item.h"

namespace nimbrel {

// A value behind a mutex that remembers a holder that failed (left by an exception), so that later
// holders do not act on a state the failure may have left half done.
template <class T>
class GuardedValue {
 public:
  static constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

  // Runs `use` under the lock and passes its result on; kPoisoned instead when an earlier holder
  // failed. An exception from `use` poisons the lock and propagates.
  template <class Use>
  auto with(Use&& use) -> std::optional<decltype(use(std::declval<T&>()))> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    struct PoisonOnThrow {
      bool& poisoned;
      int exceptions = std::uncaught_exceptions();
      ~PoisonOnThrow() {
        if (std::uncaught_exceptions() > exceptions) poisoned = true;
      }
    } watch{poisoned_};
    return use(value_);
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

using MonitorItems = std::map<std::string, std::shared_ptr<tray::MenuItem>, std::less<>>;

struct TrayHandles {
  std::shared_ptr<tray::MenuItem> pause;
  std::shared_ptr<tray::MenuItem> sound;
  GuardedValue<MonitorItems> monitors;

  // "Resume notifications" / "Pause notifications". The item's refusal as text.
  std::optional<std::string> set_paused(bool paused);
  // "Mute notification sounds" / "Unmute notification sounds".
  std::optional<std::string> set_sound_enabled(bool enabled);
  // Under the lock, checks the item whose key is exactly `key` and unchecks every other one, in
  // key order; the first refusal ends the visit and is returned. An unknown key unchecks all.
  std::optional<std::string> check_monitor(const std::string& key);
};

}  // namespace nimbrel
