/*
 * Works out the per-user settings and cache folders and creates them on request, closed to other
 * users. A path starts from an absolute XDG variable or else the home folder, and gets the
 * identifier as its last part. Looking a path up creates nothing; the ensure functions pass it on
 * to ensure_private_dir, whose result is an error text, so there an empty optional means success.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nimbrel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The strings in `entry` point into `buffer`, so pw_dir is copied into a path before returning.
  // A record too big for the buffer makes the call fail and gives no home.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The base folder from `variable` when it holds an absolute path (relative ones are to be
// ignored), else `fallback` under the home folder.
std::optional<fs::path> base_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

// Keeps the identifier to one path part: "/x" would replace the base when joined, ".." would climb
// out of it, and a NUL would cut the C path short.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> app_dir(const char* variable, const char* fallback, std::string_view identifier) {
  if (!plain_name(identifier)) return std::nullopt;
  auto base = base_dir(variable, fallback);
  if (!base) return std::nullopt;
  return *base / fs::path(std::string(identifier));
}

std::string failure(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::optional<fs::path> app_data_dir(std::string_view identifier) {
  return app_dir("XDG_CONFIG_HOME", ".config", identifier);
}

std::optional<fs::path> cache_dir(std::string_view identifier) {
  return app_dir("XDG_CACHE_HOME", ".cache", identifier);
}

std::optional<std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return "no folder";
  // Walk down from the root, making each missing folder private as it is created.
  fs::path partial;
  for (const auto& part : dir.lexically_normal()) {
    // A trailing slash yields an empty last part.
    if (part.empty()) continue;
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure("cannot create", partial, errno);
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return failure("cannot open", dir, errno);
  if (!S_ISDIR(info.st_mode)) return failure("cannot use", dir, ENOTDIR);
  // mkdir leaves an existing folder's mode alone, so an older 0755 folder is narrowed here.
  if ((info.st_mode & 07777) != 0700 && info.st_uid == geteuid() && ::chmod(dir.c_str(), 0700) != 0)
    return failure("cannot protect", dir, errno);
  return std::nullopt;
}

std::optional<fs::path> ensure_app_data_dir(std::string_view identifier) {
  auto dir = app_data_dir(identifier);
  // A value from ensure_private_dir is a failure; its text is dropped.
  if (!dir || ensure_private_dir(*dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> ensure_cache_dir(std::string_view identifier) {
  auto dir = cache_dir(identifier);
  if (!dir || ensure_private_dir(*dir)) return std::nullopt;
  return dir;
}

}  // namespace nimbrel::platform
