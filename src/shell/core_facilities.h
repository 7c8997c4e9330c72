#pragma once
// The shell's own facilities, always present: events, windows, app information and resources;
// and the rule for where a page may navigate.
#include <memory>
#include <vector>

#include "platform/ui_backend.h"

namespace nimbrel::shell {

class App;
class Facility;

void add_core_facilities(std::vector<std::unique_ptr<Facility>>& facilities);
platform::NavigationPolicy navigation_policy(App& app);

}  // namespace nimbrel::shell
