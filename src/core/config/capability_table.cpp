/*
 * Decides which page may run which command and which URLs may be fetched or opened. build() turns
 * the constant lists below into grants keyed like "plugin:http|fetch", each with window patterns
 * and, for http, a number leading to a scope of URL patterns. check() finds a key's grants and
 * compares them with the caller's window label and page origin; the URL questions go through a
 * scope to its parsed patterns. Patterns are parsed during build(), so a malformed constant throws
 * there and not in a later lookup. A default-constructed table refuses everything.
 */
#include "core/config/capability_table.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/url/url.h"

namespace nimbrel {
namespace {

// key_of() puts this in front of the table's keys and check() uses it to tell them from the
// program's own commands, so both must share one value.
constexpr std::string_view kPluginPrefix = "plugin:";

// The views point at string literals, which live as long as the program; a row built from
// temporary strings would leave them dangling.
struct FacilityCommands {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// Every command of the core default sets and of the enabled facilities' default sets, plus the
// window commands granted on their own.
const std::vector<FacilityCommands>& granted_commands() {
  // Built on the first call and shared from then on. An http command added here alone is not
  // granted, because build() takes that facility's commands from kHttpScoped.
  static const std::vector<FacilityCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"websocket", {"connect", "send"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "set_always_on_top",
        "set_position",
        "set_size",
        "show",
        "theme",
        "title"}},
  };
  return table;
}

// Granted from the window facility's own permissions as well as from its default set.
constexpr std::array<std::string_view, 3> kGrantedTwice = {"available_monitors", "current_monitor", "primary_monitor"};

// The HTTP facility's commands, each with its own scope number.
constexpr std::array<std::string_view, 5> kHttpScoped = {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel",
                                                         "fetch_cancel_body"};
constexpr std::array<std::string_view, 2> kHttpUrls = {"http://*:*/**", "https://*:*/**"};
// UrlPattern::parse() accepts only a few exact spellings, so an entry that names a host or a path
// would make build() throw.
constexpr std::array<std::string_view, 4> kOpenerUrls = {"mailto:*", "tel:*", "http://*", "https://*"};
// Parsed as globs, but without special characters each one matches just its own label: "main" does
// not match "main2".
constexpr std::array<std::string_view, 2> kWindowLabels = {"main", "toast"};
// The program's own secret store (the client token): the main window only; the toast page never
// needs the token.
constexpr std::array<std::string_view, 3> kSecretsCommands = {"get", "set", "delete"};

// Facility "http" and command "fetch" give "plugin:http|fetch", the exact text that callers must
// pass to check().
std::string key_of(std::string_view facility, std::string_view command) {
  std::string key(kPluginPrefix);
  key.append(facility).append("|").append(command);
  return key;
}

// Stores each pattern at the same index in two lists, as JSON and parsed. Matching reads the
// parsed list, so an entry added to `allow` alone would admit no URL.
template <std::size_t N>
CommandScope url_scope(const std::array<std::string_view, N>& patterns) {
  CommandScope scope;
  for (auto pattern : patterns) {
    scope.allow.push_back(nlohmann::json{{"url", pattern}});
    scope.allow_urls.push_back(UrlPattern::parse(pattern));
  }
  return scope;
}

// A missing scope refuses, and so does one without patterns, since any_of over an empty list is
// false.
bool scope_allows(const CommandScope* scope, std::string_view url) {
  if (!scope) return false;
  return std::any_of(scope->allow_urls.begin(), scope->allow_urls.end(),
                     [&](const UrlPattern& p) { return p.matches(url); });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// --- LabelPattern ----------------------------------------------------------------------------

LabelPattern LabelPattern::parse(std::string_view pattern) {
  auto fail = [&](std::string_view why) {
    throw std::invalid_argument("invalid window label pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  LabelPattern p;
  p.text_ = std::string(pattern);
  // Each pass adds one token and leaves i on the last character it used, so that ++i reaches the
  // next unread one.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    Token t;
    t.kind = Token::Kind::literal;
    // Neighbouring stars become one token: "a***b" yields three tokens. This spares match_from()
    // nested retries that could not change the answer.
    if (c == '*') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      t.kind = Token::Kind::any_run;
    } else if (c == '?') {
      t.kind = Token::Kind::any_one;
    } else if (c == '\\') {
      // Steps onto the escaped character, which stays a literal even if it is '*' or '['. A
      // backslash at the very end has nothing to escape and throws.
      if (++i == pattern.size()) fail("dangling escape");
      t.literal = pattern[i];
    } else if (c == '[') {
      t.kind = Token::Kind::set;
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        t.negated = true;
        ++j;
      }
      // A ']' directly after the opening, or after the negation sign, is a member of the class and
      // does not close it: "[]a]" matches ']' or 'a'. So "[]" is unclosed and throws.
      bool first = true;
      for (;; first = false) {
        if (j >= pattern.size()) fail("unclosed character class");
        if (pattern[j] == ']' && !first) break;
        char from = pattern[j++];
        char to = from;
        // A '-' makes a range only when a character other than ']' follows: "[a-c]" stores the
        // pair a to c, while "[a-]" stores 'a' and '-' as pairs of one character each.
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
          to = pattern[j + 1];
          j += 2;
          if (to < from) fail("invalid range");
        }
        t.ranges.emplace_back(from, to);
      }
      // j is on the closing ']', and the outer loop's ++i then moves past it.
      i = j;
    } else {
      t.literal = c;
    }
    p.tokens_.push_back(std::move(t));
  }
  return p;
}

bool LabelPattern::matches(std::string_view label) const { return match_from(0, label); }

// Walks tokens and label together, recursing only at a star. For "t*t" against "toast", the first
// 't' leaves "oast"; the star tries skips 0, 1 and 2 without success, and skip 3 leaves "t", which
// the last token uses up.
bool LabelPattern::match_from(std::size_t token, std::string_view rest) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    if (t.kind == Token::Kind::any_run) {
      // The bound is inclusive so that the star may also take the whole rest; with "<=" changed to
      // "<", a trailing star would fail on an empty rest.
      for (std::size_t skip = 0; skip <= rest.size(); ++skip)
        if (match_from(token + 1, rest.substr(skip))) return true;
      return false;
    }
    // Every token kind other than a star needs exactly one character.
    if (rest.empty()) return false;
    const char c = rest.front();
    bool ok = true;
    if (t.kind == Token::Kind::literal) ok = c == t.literal;
    if (t.kind == Token::Kind::set) {
      ok = std::any_of(t.ranges.begin(), t.ranges.end(), [c](auto r) { return c >= r.first && c <= r.second; });
      // Flips the result for a negated class: with "[!a]", 'a' is in the ranges and fails, while
      // 'b' is not and passes.
      ok = ok != t.negated;
    }
    if (!ok) return false;
    rest.remove_prefix(1);
  }
  // The pattern must cover the whole label, so leftover characters mean no match.
  return rest.empty();
}

// --- UrlPattern ------------------------------------------------------------------------------

UrlPattern UrlPattern::parse(std::string_view pattern) {
  UrlPattern p;
  p.text_ = std::string(pattern);
  auto colon = pattern.find(':');
  std::string_view scheme = pattern.substr(0, colon);
  std::string_view rest = colon == pattern.npos ? std::string_view() : pattern.substr(colon + 1);
  const bool scheme_ok = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_ok || colon == pattern.npos)
    throw std::invalid_argument("invalid url pattern \"" + std::string(pattern) + "\": no scheme");
  p.scheme_ = std::string(scheme);
  if (rest == "*") return p;
  // Both spellings set the same flag and so match the same URLs.
  if (rest == "//*" || rest == "//*:*/**") {
    p.needs_host_ = true;
    return p;
  }
  throw std::invalid_argument("invalid url pattern \"" + std::string(pattern) + "\": unsupported form");
}

// Text that does not parse as a URL matches no pattern, whatever its scheme looks like.
bool UrlPattern::matches(std::string_view url) const {
  auto parsed = url::parse(url);
  return parsed && parsed.url->scheme == scheme_ && (!needs_host_ || parsed.url->host);
}

// --- CapabilityTable -------------------------------------------------------------------------

CapabilityTable CapabilityTable::build(std::vector<std::string> local_origins) {
  CapabilityTable table;
  table.local_origins_ = std::move(local_origins);
  // Must come before the first grant(), which copies these patterns as they stand; a window added
  // later would count in local_page() but be absent from the grants.
  for (auto label : kWindowLabels) table.windows_.push_back(LabelPattern::parse(label));

  // Appends to the key's list and never replaces an earlier grant, so one key can hold several.
  auto grant = [&](std::string_view facility, std::string_view command, std::optional<int> scope = std::nullopt) {
    CommandGrant g;
    g.windows = table.windows_;
    g.scope = scope;
    table.granted_[key_of(facility, command)].push_back(std::move(g));
  };

  for (const auto& [facility, commands] : granted_commands()) {
    for (auto command : commands) {
      if (facility == "http") continue;  // granted below with its scope
      grant(facility, command);
    }
  }
  // Gives three existing keys a second grant: grant_count() rises by three and key_count() stays
  // the same.
  for (auto command : kGrantedTwice) grant("window", command);
  for (std::size_t i = 0; i < kHttpScoped.size(); ++i) {
    // The number follows the position in kHttpScoped: "fetch" gets 1 and "fetch_cancel_body" gets
    // 5. Reordering that array renumbers the scopes.
    const int number = static_cast<int>(i) + 1;
    table.scopes_[number] = url_scope(kHttpUrls);
    grant("http", kHttpScoped[i], number);
  }
  // Stored under the facility's name, so the opener's grants carry no scope number.
  table.global_scopes_["opener"] = url_scope(kOpenerUrls);
  for (auto command : kSecretsCommands) {
    CommandGrant g;
    // Built by hand because grant() would also admit the "toast" window.
    g.windows = {LabelPattern::parse("main")};
    table.granted_[key_of("secrets", command)].push_back(std::move(g));
  }
  return table;
}

// Both tests must pass: the origin equals a listed one character for character, and the label fits
// one of the program's windows.
bool CapabilityTable::local_page(std::string_view label, std::string_view origin) const {
  const bool local = std::find(local_origins_.begin(), local_origins_.end(), origin) != local_origins_.end();
  return local && std::any_of(windows_.begin(), windows_.end(), [&](const auto& p) { return p.matches(label); });
}

std::optional<std::string> CapabilityTable::check(std::string_view key, std::string_view label,
                                                  std::string_view origin) const {
  if (!key.starts_with(kPluginPrefix)) {
    if (local_page(label, origin)) return std::nullopt;
    return acl_refusal_text(key);
  }
  // An unknown key gets the same text as a known key called from the wrong place.
  const auto* list = grants(key);
  if (!list) return acl_refusal_text(key);
  const bool local = std::find(local_origins_.begin(), local_origins_.end(), origin) != local_origins_.end();
  // One fitting grant is enough. "plugin:secrets|get" from window "toast" on a local origin passes
  // the origin test, but its single grant lists only "main", so the loop ends and the call is
  // refused.
  for (const auto& g : *list) {
    if (g.local_pages_only && !local) continue;
    if (std::any_of(g.windows.begin(), g.windows.end(), [&](const auto& p) { return p.matches(label); }))
      return std::nullopt;
  }
  return acl_refusal_text(key);
}

bool CapabilityTable::granted(std::string_view key) const { return granted_.find(key) != granted_.end(); }

// The map's transparent comparison lets a string_view be looked up without building a string. The
// pointer refers into the table and must not outlive it.
const std::vector<CommandGrant>* CapabilityTable::grants(std::string_view key) const {
  auto it = granted_.find(key);
  return it == granted_.end() ? nullptr : &it->second;
}

const CommandScope* CapabilityTable::scope(int number) const {
  auto it = scopes_.find(number);
  return it == scopes_.end() ? nullptr : &it->second;
}

const CommandScope* CapabilityTable::global_scope(std::string_view facility) const {
  auto it = global_scopes_.find(facility);
  return it == global_scopes_.end() ? nullptr : &it->second;
}

// Sorted, because the map is ordered, with a key that has several grants listed once.
std::vector<std::string> CapabilityTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, _] : granted_) out.push_back(key);
  return out;
}

std::size_t CapabilityTable::grant_count() const noexcept {
  std::size_t n = 0;
  for (const auto& [_, list] : granted_) n += list.size();
  return n;
}

// Goes from the grants of "fetch" to scope 1 and its patterns. A grant without a scope number
// admits no URL here.
bool CapabilityTable::http_url_allowed(std::string_view url) const {
  const auto* list = grants("plugin:http|fetch");
  if (!list) return false;
  return std::any_of(list->begin(), list->end(),
                     [&](const CommandGrant& g) { return g.scope && scope_allows(scope(*g.scope), url); });
}

bool CapabilityTable::opener_url_allowed(std::string_view url) const {
  return scope_allows(global_scope("opener"), url);
}

std::string acl_refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::string http_scope_refusal_text(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

std::string opener_refusal_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

}  // namespace nimbrel
