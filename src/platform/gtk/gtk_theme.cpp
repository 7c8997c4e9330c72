// The desktop's light or dark preference, read from the GTK settings and followed as it changes.
#include "platform/gtk/gtk_backend.h"

namespace nimbrel::platform::gtk {

// Boils two GTK settings down to "dark" or "light" and sends the windows an event when that word
// changes. Both signals lead to one handler, which compares against last_theme_, so the starting
// value is stored before they are connected.
void GtkBackend::watch_theme() {
  last_theme_ = theme();
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), this);
}

std::string GtkBackend::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark;
  // Either source is enough: a name ending in "-Dark" is lowered first and gives dark with the
  // preference off.
  if (name) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(name);
  }
  return dark ? "dark" : "light";
}

void GtkBackend::on_theme_setting(GObject*, GParamSpec*, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  std::string now = backend->theme();
  // Going from one dark theme to another changes a setting but not the word.
  if (now == backend->last_theme_) return;
  backend->last_theme_ = now;
  for (const auto& w : backend->windows_) {
    WindowEvent e{WindowEvent::Kind::theme_changed};
    e.text = now;
    w->emit(e);
  }
}

}  // namespace nimbrel::platform::gtk
