/*
 * Passes GLib's low-memory signal to a handler while the watching object lives, and can raise that
 * signal by hand on the same shared default monitor, so a raised warning takes the path of a real
 * one.
 */
#include "platform/memory_warnings.h"

#include <gio/gio.h>

namespace nimbrel::platform {
namespace {

class GioMemoryWarnings final : public MemoryWarnings {
 public:
  explicit GioMemoryWarnings(std::function<void(memory::MemoryWarning)> handler)
      : monitor_(g_memory_monitor_dup_default()), handler_(std::move(handler)) {
    // Without a monitor the object is still valid, but its handler is never called.
    if (monitor_) signal_ = g_signal_connect(monitor_, "low-memory-warning", G_CALLBACK(on_warning), this);
  }

  ~GioMemoryWarnings() override {
    if (!monitor_) return;
    // The signal holds a bare pointer to this object and the shared monitor can outlive it, so a
    // later warning would otherwise reach freed memory.
    g_signal_handler_disconnect(monitor_, signal_);
    g_object_unref(monitor_);
  }

 private:
  static void on_warning(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer self) {
    auto* watch = static_cast<GioMemoryWarnings*>(self);
    // A level that maps to no warning is dropped here.
    if (auto warning = memory::warning_at_level(static_cast<int>(level))) watch->handler_(*warning);
  }

  GMemoryMonitor* monitor_;
  gulong signal_ = 0;
  std::function<void(memory::MemoryWarning)> handler_;
};

}  // namespace

std::unique_ptr<MemoryWarnings> MemoryWarnings::watch(std::function<void(memory::MemoryWarning)> handler) {
  return std::make_unique<GioMemoryWarnings>(std::move(handler));
}

void emit_memory_warning(int level) {
  GMemoryMonitor* monitor = g_memory_monitor_dup_default();
  if (!monitor) return;
  // Emission is synchronous: connected handlers run on the calling thread before this returns.
  g_signal_emit_by_name(monitor, "low-memory-warning", static_cast<GMemoryMonitorWarningLevel>(level));
  g_object_unref(monitor);
}

}  // namespace nimbrel::platform
