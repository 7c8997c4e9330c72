// The desktop's named user folders, as GLib reads them from user-dirs.dirs.
#include <glib.h>

#include "platform/paths.h"

namespace nimbrel::platform {

std::optional<std::filesystem::path> downloads_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && dir[0] == '/')
    return std::filesystem::path(dir);
  const char* home = g_get_home_dir();
  if (!home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace nimbrel::platform
