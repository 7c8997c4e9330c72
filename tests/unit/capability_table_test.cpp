// The capability table: who may call which facility command, and the URL scopes.
#include <gtest/gtest.h>

#include <map>

#include "core/assets/embedded_assets.h"
#include "core/config/app_context.h"
#include "core/config/capability_table.h"
#include "param_name.h"

namespace nimbrel {
namespace {

constexpr const char* kOwn = "nimbrel://localhost";
constexpr const char* kDev = "http://127.0.0.1:1420";

const CapabilityTable& release_table() {
  static const CapabilityTable table = CapabilityTable::build({kOwn});
  return table;
}

TEST(CapabilityTable, GrantsAsResolved) {
  const auto& table = release_table();
  // plugin:secrets|get, set and delete are the program's own secret store, for main only.
  EXPECT_EQ(table.key_count(), 146u);
  EXPECT_EQ(table.grant_count(), 149u);

  std::map<std::string, int> per_facility;
  for (const auto& key : table.keys()) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    per_facility[key.substr(7, key.find('|') - 7)]++;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},       {"event", 4},   {"http", 5},      {"image", 5},        {"menu", 22},   {"notification", 16},
      {"opener", 2},    {"path", 8},    {"resources", 1}, {"store", 14},       {"tray", 12},   {"updater", 4},
      {"websocket", 2}, {"webview", 4}, {"window", 33},   {"window-state", 3}, {"secrets", 3},
  };
  EXPECT_EQ(per_facility, expected);

  for (const auto& key : table.keys()) {
    const auto& grants = *table.grants(key);
    const bool twice = key == "plugin:window|available_monitors" || key == "plugin:window|current_monitor" ||
                       key == "plugin:window|primary_monitor";
    EXPECT_EQ(grants.size(), twice ? 2u : 1u) << key;
    for (const auto& g : grants) {
      EXPECT_TRUE(g.local_pages_only) << key;
      const bool main_only = key.starts_with("plugin:secrets|");
      ASSERT_EQ(g.windows.size(), main_only ? 1u : 2u) << key;
      EXPECT_EQ(g.windows[0].text(), "main");
      if (!main_only) {
        EXPECT_EQ(g.windows[1].text(), "toast");
      }
      EXPECT_TRUE(g.webviews.empty()) << key;
      EXPECT_EQ(g.scope.has_value(), key.starts_with("plugin:http|")) << key;
    }
  }
}

TEST(CapabilityTable, Scopes) {
  const auto& table = release_table();
  const std::pair<const char*, int> http[] = {
      {"fetch", 1}, {"fetch_send", 2}, {"fetch_read_body", 3}, {"fetch_cancel", 4}, {"fetch_cancel_body", 5}};
  for (const auto& [command, number] : http) {
    const auto* grants = table.grants(std::string("plugin:http|") + command);
    ASSERT_TRUE(grants);
    EXPECT_EQ(grants->at(0).scope, number) << command;
    const auto* scope = table.scope(number);
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->allow, (std::vector<nlohmann::json>{{{"url", "http://*:*/**"}}, {{"url", "https://*:*/**"}}}));
    EXPECT_TRUE(scope->deny.empty());
  }
  EXPECT_FALSE(table.scope(0));
  EXPECT_FALSE(table.scope(6));

  const auto* opener = table.global_scope("opener");
  ASSERT_TRUE(opener);
  EXPECT_EQ(opener->allow,
            (std::vector<nlohmann::json>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(opener->deny.empty());
  EXPECT_FALSE(table.global_scope("http"));
}

struct AclCase {
  const char* key;
  const char* label;
  const char* origin;
  bool allowed;
};

const AclCase kAclCases[] = {
    // What no page may do to a window
    {"plugin:window|set_focus", "main", kOwn, false},
    {"plugin:window|set_focus", "toast", kOwn, false},
    {"plugin:window|unminimize", "main", kOwn, false},
    {"plugin:window|unminimize", "toast", kOwn, false},
    {"plugin:window|create", "main", kOwn, false},
    {"plugin:window|close", "main", kOwn, false},
    {"plugin:window|set_title", "main", kOwn, false},
    {"plugin:window|set_decorations", "toast", kOwn, false},
    {"plugin:webview|create_webview_window", "main", kOwn, false},
    // What both windows may do
    {"plugin:window|show", "main", kOwn, true},
    {"plugin:window|show", "toast", kOwn, true},
    {"plugin:window|hide", "main", kOwn, true},
    {"plugin:window|hide", "toast", kOwn, true},
    {"plugin:window|set_always_on_top", "main", kOwn, true},
    {"plugin:window|set_always_on_top", "toast", kOwn, true},
    {"plugin:window|set_position", "main", kOwn, true},
    {"plugin:window|set_position", "toast", kOwn, true},
    {"plugin:window|set_size", "main", kOwn, true},
    {"plugin:window|set_size", "toast", kOwn, true},
    {"plugin:window|available_monitors", "toast", kOwn, true},
    {"plugin:http|fetch", "main", kOwn, true},
    {"plugin:store|load", "toast", kOwn, true},
    {"plugin:opener|open_url", "main", kOwn, true},
    {"plugin:secrets|get", "main", kOwn, true},
    {"plugin:secrets|delete", "main", kOwn, true},
    {"plugin:menu|append", "main", kOwn, true},
    // Other windows and foreign pages get nothing
    {"plugin:window|show", "settings", kOwn, false},
    {"plugin:window|show", "Main", kOwn, false},
    {"plugin:window|show", "main2", kOwn, false},
    {"plugin:window|show", "", kOwn, false},
    {"plugin:window|show", "main", "https://evil.example", false},
    {"plugin:http|fetch", "toast", "http://gotify.lan", false},
    {"plugin:secrets|get", "toast", kOwn, false},  // the toast page never needs the token
    {"plugin:secrets|set", "toast", kOwn, false},
    {"plugin:secrets|get", "main", "https://evil.example", false},
    {"plugin:window|show", "main", kDev, false},  // the development server is not ours in this build
    {"plugin:window|show", "main", "nimbrel://localhost.evil", false},
    {"plugin:window|show", "main", "", false},
    // Facilities that are not enabled, and keys that only look like ours
    {"plugin:shell|execute", "main", kOwn, false},
    {"plugin:fs|read_file", "main", kOwn, false},
    {"plugin:window", "main", kOwn, false},
    {"plugin:window|show ", "main", kOwn, false},
    {"plugin:Window|show", "main", kOwn, false},
    {"plugin:window|", "main", kOwn, false},
    // The program's own commands need no entry, but only its own pages call them
    {"show_toast", "main", kOwn, true},
    {"show_toast", "toast", kOwn, true},
    {"get_cached_icon", "toast", kOwn, true},
    {"show_toast", "other", kOwn, false},
    {"show_toast", "main", "https://evil.example", false},
};

void PrintTo(const AclCase& c, std::ostream* os) { *os << c.key << " from " << c.label << " at " << c.origin; }

class AclTest : public ::testing::TestWithParam<AclCase> {};

TEST_P(AclTest, ChecksKeyWindowAndOrigin) {
  const AclCase& c = GetParam();
  auto refusal = release_table().check(c.key, c.label, c.origin);
  if (c.allowed) {
    EXPECT_EQ(refusal, std::nullopt);
  } else {
    EXPECT_EQ(refusal, "Command " + std::string(c.key) + " not allowed by ACL");
  }
}

INSTANTIATE_TEST_SUITE_P(CapabilityTable, AclTest, ::testing::ValuesIn(kAclCases), nimbrel::test::PrintedName());

TEST(CapabilityTable, OwnCommandsAreNotInTheTable) {
  for (const char* name : {"quit_app", "show_toast", "get_cached_media", "update_tray_badge"}) {
    EXPECT_FALSE(release_table().granted(name)) << name;
    EXPECT_FALSE(release_table().grants(name)) << name;
  }
  EXPECT_TRUE(release_table().granted("plugin:window|show"));
  EXPECT_FALSE(release_table().granted("plugin:window|set_focus"));
}

TEST(CapabilityTable, DevelopmentBuildTrustsOnlyTheDevelopmentServer) {
  const auto dev = CapabilityTable::build({kDev});
  EXPECT_EQ(dev.check("plugin:window|show", "main", kDev), std::nullopt);
  EXPECT_TRUE(dev.check("plugin:window|show", "main", kOwn));
  EXPECT_TRUE(dev.check("plugin:window|show", "main", "http://127.0.0.1:1421"));
}

TEST(CapabilityTable, AnEmptyTableRefusesEverything) {
  const CapabilityTable empty;
  EXPECT_TRUE(empty.check("plugin:window|show", "main", kOwn));
  EXPECT_TRUE(empty.check("show_toast", "main", kOwn));
  EXPECT_FALSE(empty.http_url_allowed("https://example.com/"));
  EXPECT_FALSE(empty.opener_url_allowed("https://example.com/"));
}

TEST(CapabilityTable, TheApplicationContextCarriesIt) {
  AppContext ctx = build_app_context(embedded_page_assets());
  ASSERT_EQ(ctx.capabilities.local_origins().size(), 1u);
  EXPECT_EQ(ctx.capabilities.key_count(), 146u);
  EXPECT_EQ(ctx.capabilities.check("plugin:window|show", "toast", ctx.capabilities.local_origins()[0]), std::nullopt);
}

struct UrlCase {
  const char* url;
  bool http;
  bool opener;
};

const UrlCase kUrlCases[] = {
    {"http://example.com", true, true},
    {"https://gotify.lan:8443/message?limit=50#x", true, true},
    {"http://192.168.1.10:80/", true, true},
    {"http://[::1]:8080/version", true, true},
    {"http://127.0.0.1/", true, true},  // loopback is the image cache's concern, not the scope's
    {"http://user:pass@gotify.lan/", true, true},
    {"HTTP://EXAMPLE.COM/", true, true},
    {"HtTpS://example.com/", true, true},
    {"  https://example.com/  ", true, true},
    {"https://exa\tmple.com/", true, true},
    {"http:example.com", true, true},
    {"https:\\\\example.com\\x", true, true},
    {"mailto:someone@example.com", false, true},
    {"MAILTO:someone@example.com", false, true},
    {"mailto:", false, true},
    {"tel:+15551234567", false, true},
    {"TEL:123", false, true},
    {"file:///etc/passwd", false, false},
    {"FILE:///etc/passwd", false, false},
    {"ftp://example.com/x", false, false},
    {"javascript:alert(1)", false, false},
    {"JavaScript:alert(1)", false, false},
    {"data:text/html,<script>1</script>", false, false},
    {"ws://example.com/stream", false, false},
    {"wss://example.com/stream", false, false},
    {"sms:123", false, false},
    {"nimbrel://localhost/index.html", false, false},
    {"mailto", false, false},
    {"example.com", false, false},
    {"/message", false, false},
    {"//example.com/x", false, false},
    {"", false, false},
    {"http://", false, false},
    {"https:///gotify.lan/x", true, true},  // the slashes before the host collapse
    {"http://:80/", false, false},
    {"http://user@/", false, false},
    {"http://example.com:99999/", false, false},
    {"http://example.com:8a/", false, false},
    {"http://[::1/", false, false},
    {"http://exa mple.com/", false, false},
    {"1http://example.com", false, false},
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class UrlScopeTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlScopeTest, HttpAndOpenerScopes) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(release_table().http_url_allowed(c.url), c.http) << c.url;
  EXPECT_EQ(release_table().opener_url_allowed(c.url), c.opener) << c.url;
}

INSTANTIATE_TEST_SUITE_P(CapabilityTable, UrlScopeTest, ::testing::ValuesIn(kUrlCases), nimbrel::test::PrintedName());

TEST(CapabilityTable, ScopeRefusalTextsNameTheUrlAsGiven) {
  EXPECT_EQ(http_scope_refusal_text("FILE:///x"), "url not allowed on the configured scope: FILE:///x");
  EXPECT_EQ(opener_refusal_text("file:///x"), "Not allowed to open url file:///x");
  EXPECT_EQ(acl_refusal_text("plugin:window|set_focus"), "Command plugin:window|set_focus not allowed by ACL");
}

TEST(LabelPattern, MatchesWholeLabels) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},     {"main", "main2", false}, {"main", "mai", false},   {"main", "Main", false},
      {"main", "", false},        {"*", "", true},          {"*", "anything", true},  {"ma?n", "mamn", true},
      {"ma?n", "man", false},     {"t*t", "toast", true},   {"t*t", "toasts", false}, {"[mt]*", "toast", true},
      {"[!mt]*", "toast", false}, {"[a-c]x", "bx", true},   {"[a-c]x", "dx", false},  {"\\*", "*", true},
      {"\\*", "a", false},        {"[]]", "]", true},
  };
  for (const auto& [pattern, label, matches] : cases)
    EXPECT_EQ(LabelPattern::parse(pattern).matches(label), matches) << pattern << " ~ " << label;
}

TEST(LabelPattern, MalformedPatternsThrow) {
  for (const char* bad : {"[abc", "main[", "\\", "[z-a]", "[!"})
    EXPECT_THROW(LabelPattern::parse(bad), std::invalid_argument) << bad;
}

TEST(UrlPattern, OnlyTheFormsTheScopesUse) {
  for (const char* good : {"mailto:*", "http://*", "https://*:*/**"}) EXPECT_NO_THROW(UrlPattern::parse(good)) << good;
  for (const char* bad : {"http", "*", "http://example.com/*", "HTTP://*", "http://*:80/**", ":*"})
    EXPECT_THROW(UrlPattern::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace nimbrel
