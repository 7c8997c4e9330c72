/*
 * Parses a semantic version strictly and writes it back as text. parse() cuts the text from the
 * right, first the build metadata and then the pre-release, and reads what is left as three
 * numbers. The helpers throw through reject(), so a caller gets a fully checked value or an
 * exception.
 */
#include "core/config/semver.h"

#include <charconv>
#include <stdexcept>

namespace nimbrel {
namespace {

[[noreturn]] void reject(std::string_view text, std::string_view why) {
  throw std::invalid_argument("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `text` is the whole version, for the message; `part` is the piece being read. "0" passes and
// "01" does not.
std::uint64_t numeric_part(std::string_view text, std::string_view part) {
  if (part.empty()) reject(text, "empty version number");
  if (part.size() > 1 && part[0] == '0') reject(text, "leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first non-digit, so "1x" is caught by the end test; a value beyond 64
  // bits sets ec.
  if (ec != std::errc() || end != part.data() + part.size()) reject(text, "not a number");
  return value;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
void check_identifiers(std::string_view text, std::string_view ids, bool numeric_rule) {
  if (ids.empty()) reject(text, "empty identifier list");
  std::size_t start = 0;
  while (true) {
    std::size_t dot = ids.find('.', start);
    // A trailing dot leaves an empty last identifier, so "a." is rejected.
    std::string_view id = ids.substr(start, dot == std::string_view::npos ? ids.npos : dot - start);
    if (id.empty()) reject(text, "empty identifier");
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) reject(text, "invalid character");
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    // "1.0.0-01" fails, while "1.0.0-0a" and "1.0.0+01" pass.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') reject(text, "leading zero");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

}  // namespace

SemVer SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build goes first because it may contain '-': in "1.2.3+a-b" a search for '-' would
  // otherwise find a false pre-release.
  if (auto plus = rest.find('+'); plus != rest.npos) {
    v.build = std::string(rest.substr(plus + 1));
    check_identifiers(text, v.build, false);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    v.pre = std::string(rest.substr(dash + 1));
    check_identifiers(text, v.pre, true);
    rest = rest.substr(0, dash);
  }
  auto first = rest.find('.');
  auto second = first == rest.npos ? rest.npos : rest.find('.', first + 1);
  if (second == rest.npos || rest.find('.', second + 1) != rest.npos) reject(text, "expected major.minor.patch");
  v.major = numeric_part(text, rest.substr(0, first));
  v.minor = numeric_part(text, rest.substr(first + 1, second - first - 1));
  v.patch = numeric_part(text, rest.substr(second + 1));
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace nimbrel
