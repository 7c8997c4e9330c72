#pragma once
// The updater's product rules as pure functions: the manifest, the version order, the platform
// lookup, minisign signatures, the package kind and the installer command lines.
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/semver.h"

namespace nimbrel::updater {

// Every failure of these rules carries the text the user sees.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

struct PlatformEntry {
  std::string url;
  std::string signature;  // Base64 of the whole minisign signature file
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
  std::optional<PlatformEntry> every_platform;  // top-level url and signature
};

// Throws UpdateError with the parser's text.
UpdateManifest parse_manifest(std::string_view json_text);

// Semantic-version order with the build metadata compared last (none ranks lowest); <0, 0, >0.
int compare_versions(const SemVer& a, const SemVer& b);
// True when `offered` parses and is strictly greater than `running`; throws UpdateError otherwise
// when it does not parse.
bool is_newer(std::string_view offered, std::string_view running);

// The keys tried in order: "<os>-<arch>-<kind>" when the build carries an installer kind, then
// "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer_kind);
// The keys of the running build.
std::vector<std::string> own_platform_keys();
// Throws UpdateError with the fallback-platforms text when no key is present.
PlatformEntry find_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// Verifies `data` against a Base64 minisign public-key file and a Base64 minisign signature file
// ("Ed" and pre-hashed "ED") and returns the signed trusted comment; throws UpdateError with the
// verifier's text.
std::string verify_signature(std::string_view data, std::string_view pubkey_base64, std::string_view signature_base64);
// The manifest is not signed: only the trusted comment ("<product> <version> <platform>") binds a
// package to its version, so an old signed package cannot be offered as a newer one. Throws
// UpdateError unless the comment's version is `version`.
void check_signed_version(std::string_view trusted_comment, std::string_view version);

enum class PackageKind { elf, script, zip, nsis, msi, unknown };
PackageKind detect_package_kind(std::string_view bytes);

struct Installer {
  std::string name;  // a bare file name
  std::string bytes;
};
// The program to start for a verified package: the package itself (ELF or script) or the one ELF
// or script at the root of a ZIP package. Refuses archives with absolute paths, "..", links or
// entries larger than the package cap, and every other kind with "invalid updater binary format".
Installer installer_from_package(std::string_view bytes);

// How Windows starts an installer (kinds: nsis, msi).
struct WindowsCommand {
  std::string program;
  std::vector<std::string> args;
};
WindowsCommand windows_install_command(PackageKind kind, std::string_view installer_path,
                                       std::optional<std::string_view> system_root);

}  // namespace nimbrel::updater
