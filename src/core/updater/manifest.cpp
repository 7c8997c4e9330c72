/*
 * Reads a release manifest, picks the entry for a platform and decides whether a version is newer.
 * parse_manifest checks the whole document and stops at the first fault with an UpdateError. Its
 * result holds either a map of platforms or a single entry for every platform, and find_platform
 * looks into whichever is set. Version order is computed on parsed SemVer values, with one
 * identifier comparison serving both the pre-release and the build part.
 */
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/updater/updater.h"

namespace nimbrel::updater {
namespace {

using nlohmann::json;

// `at` throws the JSON library's own exception for an absent key, not an UpdateError, so callers
// check `contains` first. `where` only words the message.
std::string text_field(const json& j, const char* key, const char* where) {
  const json& v = j.at(key);
  if (!v.is_string())
    throw UpdateError(std::string("invalid type for `") + key + "` in " + where + ": expected a string");
  return v.get<std::string>();
}

// RFC 3339 date-time: 2026-12-26T20:12:34.5Z or with a numeric offset. Returns the reason it is
// not one, empty when it is.
std::string rfc3339_problem(std::string_view s) {
  // The shared read position: both lambdas below move it forward, and an empty string from them
  // means success.
  std::size_t i = 0;
  // Takes exactly n digits and checks the range only once all are read, so "1x" as a month is an
  // invalid format, while "13" is out of range.
  auto digits = [&](std::size_t n, int lo, int hi, int& out) -> std::string {
    if (s.size() < i + n) return "premature end of input";
    out = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (!std::isdigit(static_cast<unsigned char>(c))) return "invalid format";
      out = out * 10 + (c - '0');
    }
    i += n;
    if (out < lo || out > hi) return "input is out of range";
    return {};
  };
  auto sep = [&](std::string_view allowed) -> std::string {
    if (i >= s.size()) return "premature end of input";
    if (allowed.find(s[i]) == allowed.npos) return "invalid format";
    ++i;
    return {};
  };
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, oh = 0, om = 0;
  // The braced list runs all its steps, left to right, before the loop looks at any. Steps after a
  // failure do run, but the loop returns the earliest reason.
  for (auto step : {digits(4, 0, 9999, year), sep("-"), digits(2, 1, 12, month), sep("-")})
    if (!step.empty()) return step;
  if (auto e = digits(2, 1, 31, day); !e.empty()) return e;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, and the leap test settles the rest: 2026-02-29 is
  // refused, 2028-02-29 passes.
  if (month < 1 || month > 12 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
    return "input is out of range";
  // Second 60 is accepted for leap seconds.
  for (auto step :
       {sep("Tt "), digits(2, 0, 23, hour), sep(":"), digits(2, 0, 59, minute), sep(":"), digits(2, 0, 60, second)})
    if (!step.empty()) return step;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == start) return "invalid format";
  }
  // The offset is mandatory: "2026-12-26T20:12:34" ends here as premature.
  if (i >= s.size()) return "premature end of input";
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else {
    if (auto e = sep("+-"); !e.empty()) return e;
    if (auto e = digits(2, 0, 23, oh); !e.empty()) return e;
    if (auto e = sep(":"); !e.empty()) return e;
    if (auto e = digits(2, 0, 59, om); !e.empty()) return e;
  }
  if (i != s.size()) return "trailing input";
  return {};
}

// Both keys are checked for presence before either value's type, so a missing signature is
// reported ahead of a url that is not a string.
PlatformEntry entry_from(const json& j, const std::string& where) {
  if (!j.is_object()) throw UpdateError("invalid type for platform " + where + ": expected an object");
  if (!j.contains("url")) throw UpdateError("missing field `url` in platform " + where);
  if (!j.contains("signature")) throw UpdateError("missing field `signature` in platform " + where);
  return {text_field(j, "url", where.c_str()), text_field(j, "signature", where.c_str())};
}

}  // namespace

UpdateManifest parse_manifest(std::string_view json_text) {
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::parse_error& e) {
    throw UpdateError(std::string("the release JSON could not be parsed: ") + e.what());
  }
  if (!j.is_object()) throw UpdateError("the release JSON is not an object");
  UpdateManifest m;
  if (!j.contains("version")) throw UpdateError("missing field `version`");
  m.version = text_field(j, "version", "the release JSON");
  try {
    // Called only for its check; the manifest keeps the version as text.
    SemVer::parse(m.version);
  } catch (const std::invalid_argument& e) {
    throw UpdateError(e.what());
  }
  // Null counts as absent. The `contains` test must come first, since operator[] on a non-const
  // json object inserts a missing key.
  if (j.contains("notes") && !j["notes"].is_null()) m.notes = text_field(j, "notes", "the release JSON");
  if (j.contains("pub_date") && !j["pub_date"].is_null()) {
    m.pub_date = text_field(j, "pub_date", "the release JSON");
    if (auto why = rfc3339_problem(*m.pub_date); !why.empty())
      throw UpdateError("invalid value for `pub_date`: " + why);
  }
  if (j.contains("platforms")) {
    const json& p = j["platforms"];
    if (!p.is_object()) throw UpdateError("invalid type for `platforms`: expected an object");
    // One malformed entry fails the whole manifest, even if it belongs to another platform.
    for (const auto& [key, value] : p.items()) m.platforms[key] = entry_from(value, "\"" + key + "\"");
  } else {
    // Only without `platforms` are the top-level url and signature read; they then serve every
    // platform.
    if (!j.contains("url")) throw UpdateError("the `url` field was not set on the updater response");
    if (!j.contains("signature")) throw UpdateError("the `signature` field was not set on the updater response");
    m.every_platform =
        PlatformEntry{text_field(j, "url", "the release JSON"), text_field(j, "signature", "the release JSON")};
  }
  return m;
}

// Most specific key first, as find_platform takes the first match: "linux", "x86_64" and "deb"
// give "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer_kind) {
  std::string plain = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (installer_kind) keys.push_back(plain + "-" + std::string(*installer_kind));
  keys.push_back(plain);
  return keys;
}

std::vector<std::string> own_platform_keys() {
#if defined(__linux__) && defined(__x86_64__)
  return platform_keys("linux", "x86_64", std::nullopt);
#elif defined(__linux__) && defined(__aarch64__)
  return platform_keys("linux", "aarch64", std::nullopt);
#else
  return platform_keys("linux", "unknown", std::nullopt);
#endif
}

PlatformEntry find_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  // A single entry for every platform wins without a look at the keys.
  if (manifest.every_platform) return *manifest.every_platform;
  for (const auto& key : keys)
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  std::string list = "[";
  // Quotes and separates the keys for the message: two keys a and b give ["a", "b"].
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  throw UpdateError("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

namespace {

bool all_digits(std::string_view s) {
  // An empty identifier is not a number; all_of alone would say yes.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers: numeric ones numerically and below alphanumeric ones, which compare
// as text; a shorter list that is a prefix ranks lower.
int compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    int c;
    bool na = all_digits(ia), nb = all_digits(ib);
    // Numbers are compared without conversion, so their length cannot overflow anything. Without
    // leading zeros the shorter one is smaller: 9 ranks below 10.
    if (na && nb) c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    else if (na != nb) c = na ? -1 : 1;
    else c = ia.compare(ib);
    if (c != 0) return c < 0 ? -1 : 1;
    // Equal so far and at least one list has ended. Both ended means equal; otherwise the ended
    // one ranks lower, as "beta" does below "beta.1".
    if (da == a.npos || db == b.npos) return da == db ? 0 : (da == a.npos ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A pre-release ranks below its release: 1.0.0-rc.1 comes before 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty())
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
  // Build metadata breaks a remaining tie, and having it ranks higher: 1.0.0+1 is above 1.0.0.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (!a.build.empty()) return compare_identifiers(a.build, b.build);
  return 0;
}

bool is_newer(std::string_view offered, std::string_view running) {
  try {
    // Strictly greater, so an equal version is not an update. Text that fails to parse on either
    // side becomes an UpdateError.
    return compare_versions(SemVer::parse(offered), SemVer::parse(running)) > 0;
  } catch (const std::invalid_argument& e) {
    throw UpdateError(e.what());
  }
}

}  // namespace nimbrel::updater
