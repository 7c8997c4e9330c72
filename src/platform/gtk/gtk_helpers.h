#pragma once
// Small conversions the GTK backend's parts share.
#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "platform/ui_backend.h"

namespace nimbrel::platform::gtk {

// Logical pixels from the page may be fractional; halves round up.
inline int round_half_up(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// "scheme://host[:port]" of a page address; empty when it does not parse.
std::string origin_of(const char* uri);

// A monitor as GDK reports it, in physical pixels.
Monitor describe(GdkMonitor* m);

}  // namespace nimbrel::platform::gtk
