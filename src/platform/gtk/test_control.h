#pragma once
// End-to-end control channel, compiled only into test builds: a Unix socket (mode 0600) named by
// NIMBREL_CONTROL_SOCKET that takes JSON lines and answers JSON lines.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui_backend.h"

namespace nimbrel::platform::gtk {

class GtkBackend;

class TestControl {
 public:
  virtual ~TestControl() = default;
  // Null when NIMBREL_CONTROL_SOCKET is unset.
  static std::unique_ptr<TestControl> start(GtkBackend& backend);
};

// The monitors NIMBREL_TEST_MONITORS describes (a JSON list of {name, x, y, width, height,
// primary, workArea: {x, y, width, height}}, physical pixels, scale 1), standing in for the
// display's; none when it is unset. Xvfb has one monitor only.
const std::optional<std::vector<Monitor>>& fake_monitors();

}  // namespace nimbrel::platform::gtk
