#pragma once
// End-to-end control channel, compiled only into test builds: a Unix socket (mode 0600) named by
// NIMBREL_CONTROL_SOCKET that takes JSON lines and answers JSON lines.
#include <memory>

namespace nimbrel::platform::gtk {

class GtkBackend;

class TestControl {
 public:
  virtual ~TestControl() = default;
  // Null when NIMBREL_CONTROL_SOCKET is unset.
  static std::unique_ptr<TestControl> start(GtkBackend& backend);
};

}  // namespace nimbrel::platform::gtk
