#pragma once
// The compiled-in capability table: which facility commands the program's own pages may call, from
// which windows, and the URL scopes of the HTTP facility and the URL opener. Built once at start-up;
// nothing is read or changed at run time.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbrel {

// A glob over window labels: '*' any run, '?' one character, '[...]' a class ('!' negates, 'a-z'
// ranges), '\' escapes the next character.
class LabelPattern {
 public:
  // Throws std::invalid_argument when `pattern` is not a well-formed glob.
  static LabelPattern parse(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const noexcept { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind = Kind::literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  bool match_from(std::size_t token, std::string_view rest) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// A URL scope value's pattern. Two forms: "scheme:*" (any URL of that scheme) and
// "scheme://*" or "scheme://*:*/**" (that scheme with a host; any host, port and path).
class UrlPattern {
 public:
  // Throws std::invalid_argument for any other form.
  static UrlPattern parse(std::string_view pattern);
  bool matches(std::string_view url) const;
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  bool needs_host_ = false;
};

struct CommandGrant {
  bool local_pages_only = true;  // execution context: the program's own pages, never a remote URL
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;  // none: the window patterns decide
  std::optional<int> scope;            // a key of CapabilityTable::scope()
};

struct CommandScope {
  std::vector<nlohmann::json> allow;  // {"url": pattern}
  std::vector<nlohmann::json> deny;
  std::vector<UrlPattern> allow_urls;  // `allow`, parsed
};

class CapabilityTable {
 public:
  // Grants nothing to anyone.
  CapabilityTable() = default;
  // `local_origins` are the origins of the program's own pages in this build ("nimbrel://localhost",
  // or the development server's). Throws std::invalid_argument when a compiled-in pattern does not
  // parse.
  static CapabilityTable build(std::vector<std::string> local_origins);

  // Nothing when the caller may run `key`, else the refusal text. A key without "plugin:" is one of
  // the program's own commands: no grant needed, but still only for its own pages in its windows.
  std::optional<std::string> check(std::string_view key, std::string_view label, std::string_view origin) const;

  bool granted(std::string_view key) const;
  // Null for a key without grants.
  const std::vector<CommandGrant>* grants(std::string_view key) const;
  const CommandScope* scope(int number) const;
  const CommandScope* global_scope(std::string_view facility) const;
  std::vector<std::string> keys() const;
  std::size_t key_count() const noexcept { return granted_.size(); }
  std::size_t grant_count() const noexcept;
  const std::vector<std::string>& local_origins() const noexcept { return local_origins_; }

  // The HTTP facility's scope (the same on all five of its commands): http and https, any host,
  // port and path.
  bool http_url_allowed(std::string_view url) const;
  // The URL opener's global scope: mailto, tel, http and https.
  bool opener_url_allowed(std::string_view url) const;

 private:
  bool local_page(std::string_view label, std::string_view origin) const;

  std::vector<std::string> local_origins_;
  std::vector<LabelPattern> windows_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted_;
  std::map<int, CommandScope> scopes_;
  std::map<std::string, CommandScope, std::less<>> global_scopes_;
};

std::string acl_refusal_text(std::string_view key);
std::string http_scope_refusal_text(std::string_view url);
std::string opener_refusal_text(std::string_view url);

}  // namespace nimbrel
