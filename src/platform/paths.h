#pragma once
// The per-user folders: settings and other app data, and disposable files, each in a folder named
// after the application identifier; and the user's own downloads folder. Each platform implements these beside its
// backend; on Linux they follow the XDG base-directory layout ($XDG_CONFIG_HOME or ~/.config, $XDG_CACHE_HOME or
// ~/.cache).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// "$XDG_CONFIG_HOME/<identifier>", else "~/.config/<identifier>". Nothing when no home folder is
// known or the identifier is not a plain folder name. Does not create anything.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);
// "$XDG_CACHE_HOME/<identifier>", else "~/.cache/<identifier>".
std::optional<std::filesystem::path> cache_dir(std::string_view identifier);

// Creates `dir` and any missing parents with mode 0700. An existing `dir` is narrowed to 0700
// (its parents are left as they are). Returns the failure's text, or nothing on success.
std::optional<std::string> ensure_private_dir(const std::filesystem::path& dir);

// The two folders, created on demand; nothing when they cannot be found or made.
std::optional<std::filesystem::path> ensure_app_data_dir(std::string_view identifier);
std::optional<std::filesystem::path> ensure_cache_dir(std::string_view identifier);

// The user's folder for downloaded files: the desktop's own setting (on Linux the XDG user
// folder XDG_DOWNLOAD_DIR), else "~/Downloads". Nothing when no home folder is known. May not
// exist yet; does not create anything.
std::optional<std::filesystem::path> downloads_dir();

}  // namespace nimbrel::platform
