/*
 * Parses URL text with the state machine of the WHATWG URL standard and writes the parts back as
 * text. parse reads one character at a time, collects text in a buffer and passes host text to
 * parse_host, which picks IPv6, opaque, IPv4 or domain. A base URL supplies what relative input
 * leaves out. Text parts are normalised and percent-encoded while parsing, so the serialisers
 * merely join them. Bad input comes back as an error text in the result.
 */
#include "core/url/url.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace nimbrel::url {
namespace {

constexpr char kRelativeWithoutBase[] = "relative URL without a base";
constexpr char kCannotBeABase[] = "relative URL with a cannot-be-a-base base";
constexpr char kEmptyHost[] = "empty host";
constexpr char kInvalidPort[] = "invalid port number";
constexpr char kInvalidIdn[] = "invalid international domain name";
constexpr char kInvalidIpv4[] = "invalid IPv4 address";
constexpr char kInvalidIpv6[] = "invalid IPv6 address";
constexpr char kInvalidDomainChar[] = "invalid domain character";

// These helpers compare ASCII ranges directly, so the locale has no influence on parsing.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Callers must check is_hex first. 'B' becomes 'b' - 'a' + 10 = 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Controls, 0x7F and non-ASCII bytes are escaped in each set. The query, path and userinfo sets
// build on one another, while fragment stands apart: it escapes a backquote but not '#'. '%' is in
// none of them, so escapes already in the input are not escaped again.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;
  if (set == EncodeSet::c0) return false;
  if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  // The range from '[' to '^' covers '[', '\', ']' and '^'.
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

void append_encoded(std::string& out, char ch, EncodeSet set) {
  // The unsigned copy keeps c >> 4 within 0 to 15 for bytes of 0x80 and above: 0xE9 gives "%E9".
  auto c = static_cast<unsigned char>(ch);
  if (!in_set(c, set)) {
    out += ch;
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// Percent-decoding as the standard does it: a '%' not followed by two hex digits stays as it is.
std::string percent_decode_lenient(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, 'A'. A cut-off "%4" fails the length test and is copied as it
    // is.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Runs on decoded text, so a '%' still there was a broken or doubled escape: "a%2541" decodes once
// to "a%41" and is refused.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// --- IPv4 ------------------------------------------------------------------------------------

// Nothing on failure; values past 2^32 saturate, which every caller rejects.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" is 31, "017" is octal 15, and a lone "0" stays decimal. "0x" with nothing after it
  // passes the loop untouched and counts as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // Growth stops once the value is above 2^40. The largest step, 2^40 * 16 + 15, still fits 64
    // bits, so long digit strings cannot wrap round to a small number.
    value = value > (1ull << 40) ? value : value * radix + d;
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. Empty
// parts are kept: "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills the bytes the others leave, so with n parts it must be below 256^(5 -
  // n). In "127.1" it may go up to 2^24 - 1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // The leading numbers go to the top bytes, with shifts of 24, 16 and 8. "127.1" gives (127 <<
  // 24) + 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialise_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' + std::to_string((a >> 8) & 255) + '.' +
         std::to_string(a & 255);
}

// --- IPv6 ------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece that follows "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    // A leading colon is valid only as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The gap takes up one piece itself, so "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed further down, so one found here is the second half of
    // "::". A second gap would be ambiguous and is refused.
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The dot shows that the digits just read were the first decimal of an IPv4 tail, so they
      // are read again in base 10.
      p -= length;
      // The IPv4 tail fills two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = in[p] - '0';
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimals share one piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8. piece
        // moves on after the second and fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error. In "1::" the second colon is still unread here, so
      // that form passes.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end, leaving zeros between. "1::2" is first stored at
    // indexes 0 and 2 with compress 2 and piece 3; one swap takes the 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Starting at 1 means a single zero piece is not shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before has already written its colon, so one more completes "::". At index 0
      // there is none, so both are written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // Puts the lowest digit in first and works up, so no leading zeros appear. A zero piece leaves
    // the text empty and is written as "0".
    for (unsigned v = a[i]; v; v >>= 4) piece.insert(piece.begin(), digits[v & 15]);
    out += piece.empty() ? "0" : piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Domains ---------------------------------------------------------------------------------

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered;
  for (char c : domain) lowered += lower(c);
  bool punycode = false;
  for (auto label : split_dots(lowered)) punycode = punycode || label.substr(0, 4) == "xn--";
  // Plain ASCII names need lowercasing alone. A label starting with "xn--" goes through libidn2
  // even when the name is ASCII, because its encoding has to be checked.
  if (ascii && !punycode) return lowered;

  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes ownership before the result is tested, so the buffer is freed on the failure return too.
  // A null pointer is not passed to the deleter.
  std::unique_ptr<char, decltype(&idn2_free)> holder(out, idn2_free);
  if (rc != IDN2_OK || !out) return std::nullopt;
  std::string result;
  for (const char* c = out; *c; ++c) result += lower(*c);
  if (punycode) {
    // A written "xn--" label must decode to something the mapping would give back.
    char* back = nullptr;
    int rc2 = idn2_to_unicode_8z8z(result.c_str(), &back, 0);
    std::unique_ptr<char, decltype(&idn2_free)> back_holder(back, idn2_free);
    if (rc2 != IDN2_OK) return std::nullopt;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

// Holds either a host or an error text, not both.
struct HostResult {
  std::optional<Host> host;
  const char* error = nullptr;
};

// opaque is true for schemes that are not special. The bracket test comes first because IPv6 is
// read the same way for both kinds.
HostResult parse_host(std::string_view input, bool opaque) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return {std::nullopt, kInvalidIpv6};
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return {std::nullopt, kInvalidIpv6};
    host.kind = Host::Kind::ipv6;
    host.ipv6 = *a;
    host.text = serialise_ipv6(*a);
    return {host, nullptr};
  }
  // An opaque host keeps its case and its escapes and is not tested for IPv4. It may also be
  // empty, which parse allows for these schemes.
  if (opaque) {
    for (char c : input)
      if (forbidden_host_char(static_cast<unsigned char>(c))) return {std::nullopt, kInvalidDomainChar};
    host.kind = input.empty() ? Host::Kind::empty : Host::Kind::opaque;
    for (char c : input) append_encoded(host.text, c, EncodeSet::c0);
    return {host, nullptr};
  }
  // Decoding comes before the domain mapping so that an escaped non-ASCII letter is treated like
  // one written directly.
  std::string domain = percent_decode_lenient(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return {std::nullopt, kInvalidIdn};
  // Checked after decoding and mapping, since both can bring in new characters: "a%2Fb" has become
  // "a/b" here and is refused.
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return {std::nullopt, kInvalidDomainChar};
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return {std::nullopt, kInvalidIpv4};
    host.kind = Host::Kind::ipv4;
    host.ipv4 = *v4;
    host.text = serialise_ipv4(*v4);
    return {host, nullptr};
  }
  host.kind = Host::Kind::domain;
  host.text = std::move(*ascii);
  return {host, nullptr};
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "C|" is an accepted spelling of "C:"; normalized_only is for stored paths, where parse has
// already written the colon.
bool windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The letter must stand alone or be followed by a delimiter: "C:/x" matches, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Drops the last segment, but a file path that consists of just a drive such as "C:" stays, so
// ".." cannot climb above the drive. An empty path is left empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && windows_drive_letter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
// Escaped dots count as dots. The path encoder leaves "%2e" alone, so it reaches this test as
// written.
bool double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }
bool single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment
};

}  // namespace

// parse drops a port equal to this one, so a stored port differs from the scheme's default. "file"
// has none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

namespace {
std::string serialise(const Url& u, bool credentials, bool fragment) {
  std::string out = u.scheme + ":";
  if (u.host) {
    out += "//";
    // A password without a user name is still written, as ":password@".
    if (credentials && (!u.username.empty() || !u.password.empty())) {
      out += u.username;
      if (!u.password.empty()) out += ":" + u.password;
      out += "@";
    }
    out += u.host->text;
    if (u.port) out += ":" + std::to_string(*u.port);
  } else if (!u.opaque_path && u.path.size() > 1 && u.path[0].empty()) {
    out += "/.";
  }
  if (u.opaque_path) {
    out += *u.opaque_path;
  } else {
    // An empty last segment makes the trailing slash: "a" and "" give "/a/".
    for (const auto& segment : u.path) out += "/" + segment;
  }
  // A query that is present but empty still writes its "?", so "/a?" and "/a" stay different.
  if (u.query) out += "?" + *u.query;
  if (fragment && u.fragment) out += "#" + *u.fragment;
  return out;
}
}  // namespace

std::string Url::href() const { return serialise(*this, true, true); }
// The absolute form with scheme and host, but without credentials or fragment.
std::string Url::request_target() const { return serialise(*this, false, false); }

// Adds no slash of its own, so an empty path gives an empty string or the query alone.
std::string Url::path_and_query() const {
  std::string out;
  if (opaque_path) out = *opaque_path;
  for (const auto& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::host_key() const {
  std::string key = host ? host->text : std::string();
  if (port) key += ":" + std::to_string(*port);
  return key;
}

// Spaces and controls are trimmed from both ends, then tabs and line breaks are removed
// everywhere, even inside a host. base may be null; states that need it are reached only after a
// null check.
ParseResult parse(std::string_view raw, const Url* base) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  auto fail = [](const char* error) { return ParseResult{std::nullopt, error}; };
  Url url;
  State state = State::scheme_start;
  // Shared by the states, so one that hands over normally clears it first; file_host keeps it on
  // purpose for a drive letter.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();
  // Index n stands for the end of input.
  for (std::size_t p = 0;; ++p) {
    // At the end c is '\0', which could also occur in the input, so states that must tell them
    // apart test eof.
    const bool eof = p >= n;
    const char c = eof ? '\0' : input[p];
    auto remaining = [&](std::size_t k) -> char { return p + k < n ? input[p + k] : '\0'; };
    switch (state) {
      case State::scheme_start:
        if (!eof && is_alpha(c)) {
          buffer += lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          if (p == 0 && eof) {  // empty input
            // The loop's ++p wraps this to 0, so no_scheme still gets to see the end of the empty
            // input.
            p = static_cast<std::size_t>(-1);
            continue;
          }
          // Stepping back lets the next state read the same character. At p = 0 the unsigned index
          // wraps, and the loop's ++p brings it back to 0.
          --p;
        }
        break;
      case State::scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(c);
        } else if (!eof && c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base && base->scheme == url.scheme) {
            // "http:x" with an http base is read as relative to that base; with another base it
            // names a host.
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (remaining(1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // With no slash after the colon the rest is one opaque string, as in "mailto:a", and
            // not a list of segments.
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          // No colon ended the scheme, so the text was none, as in "foo/bar". Reading starts again
          // from the first character.
          buffer.clear();
          state = State::no_scheme;
          p = static_cast<std::size_t>(-1);
        }
        break;
      case State::no_scheme:
        if (!base) return fail(kRelativeWithoutBase);
        // An opaque base has no segments to resolve against, so a bare fragment is the one
        // relative form it takes.
        if (base->opaque_path && c != '#') return fail(kCannotBeABase);
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;
      case State::special_relative_or_authority:
        if (c == '/' && remaining(1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (!eof) {
            // The input has a path of its own, so the base's query and last segment go: "c"
            // against "/a/b?q" gives "/a/c". Empty input skips this and keeps both.
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;
      case State::relative_slash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's credentials, host and port but not its path, so the
          // new path starts at the root.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;
      case State::special_authority_slashes:
        if (c == '/' && remaining(1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::authority:
        if (!eof && c == '@') {
          // A further '@' shows that the one before belonged to the credentials. For "a@b@c" the
          // user name is first "a", then grows to "a%40b", and "c" is the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon splits user name from password and is not stored; later ones go into
            // the password as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += c;
        }
        break;
      case State::host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          auto h = parse_host(buffer, !url.special());
          if (!h.host) return fail(h.error);
          url.host = std::move(h.host);
          buffer.clear();
          state = State::port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // Leaves the delimiter, or the end, for path_start to read.
          --p;
          if (url.special() && buffer.empty()) return fail(kEmptyHost);
          auto h = parse_host(buffer, !url.special());
          if (!h.host) return fail(h.error);
          url.host = std::move(h.host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::port:
        if (!eof && is_digit(c)) {
          buffer += c;
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            // Leading zeros go first, so "00080" is 80, and the five-digit limit then keeps
            // std::stoul within range. A port of zeros alone becomes "0".
            std::size_t first = buffer.find_first_not_of('0');
            std::string digits = first == buffer.npos ? "0" : buffer.substr(first);
            if (digits.size() > 5 || std::stoul(digits) > 65535) return fail(kInvalidPort);
            auto port = static_cast<std::uint16_t>(std::stoul(digits));
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = port;
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;
      case State::file:
        url.scheme = "file";
        url.host = Host{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (!eof) {
            url.query.reset();
            // Input that names its own drive replaces the base path; otherwise the base's last
            // segment gives way to the new one.
            if (!starts_with_drive_letter(std::string_view(input).substr(p))) shorten_path(url);
            else url.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(std::string_view(input).substr(p)) && !base->path.empty() &&
                windows_drive_letter(base->path[0], true))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;
          } else if (buffer.empty()) {
            url.host = Host{};
            state = State::path_start;
          } else {
            auto h = parse_host(buffer, false);
            if (!h.host) return fail(h.error);
            // For files, "localhost" means the same as no host name, so both end up in one form.
            if (h.host->text == "localhost") h.host = Host{};
            url.host = std::move(h.host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += c;
        }
        break;
      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (!eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            // With no slash after it, ".." must leave a directory: "/a/b/.." drops "b" and adds an
            // empty segment, giving "/a/". With a slash, the next segment does that.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            // A final "." works the same way: "/a/." gives "/a/". In "/a/./b" the dot simply
            // disappears.
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // Stores "C|" as "C:" so that later drive checks, which ask for the normalised form,
            // recognise it. Only a first segment can be a drive.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, c, EncodeSet::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (!eof) {
          // Uses the smallest set, so spaces and quotes in an opaque path stay as written.
          append_encoded(*url.opaque_path, c, EncodeSet::c0);
        }
        break;
      case State::query:
        if (eof || c == '#') {
          // Encoded in one go at the end of the query. Special schemes also escape the single
          // quote.
          for (char b : buffer)
            append_encoded(*url.query, b, url.special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += c;
        }
        break;
      case State::fragment:
        if (!eof) append_encoded(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    // A state that stepped back at the end has changed p, so the loop runs once more and the next
    // state handles the end. Testing eof alone would stop before the host or path was stored.
    if (eof && p == n) break;
  }
  return ParseResult{std::move(url), {}};
}

}  // namespace nimbrel::url
