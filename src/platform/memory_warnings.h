#pragma once
// The desktop's low-memory warnings (GLib's GMemoryMonitor: event-driven, no polling). Handlers
// run on the UI thread.
#include <functional>
#include <memory>

#include "core/memory/memory_relief.h"

namespace nimbrel::platform {

class MemoryWarnings {
 public:
  virtual ~MemoryWarnings() = default;
  // Watches until destroyed.
  static std::unique_ptr<MemoryWarnings> watch(std::function<void(memory::MemoryWarning)> handler);
};

// As the system would: emits a warning of GLib level `level` on the default monitor (for tests).
void emit_memory_warning(int level);

}  // namespace nimbrel::platform
