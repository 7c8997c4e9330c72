#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

// A semantic version (semver.org 2.0.0).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers without the leading '-', empty when none
  std::string build;  // build metadata without the leading '+', empty when none

  // Throws std::invalid_argument naming the text when it is not a semantic version.
  static SemVer parse(std::string_view text);
  std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace nimbrel
