#include <gtest/gtest.h>

#include <stdexcept>

#include "app/app_context_thread.h"
#include "core/config/app_context.h"
#include "core/config/semver.h"

namespace nimbrel {
namespace {

TEST(SemVer, ParsesAndRejects) {
  struct Case {
    const char* text;
    bool valid;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.3.13", true, {0, 3, 13, "", ""}},
      {"1.0.0-rc.1+build.5", true, {1, 0, 0, "rc.1", "build.5"}},
      {"2.10.0-alpha-2", true, {2, 10, 0, "alpha-2", ""}},
      {"18446744073709551615.0.0", true, {18446744073709551615ULL, 0, 0, "", ""}},
      {"18446744073709551616.0.0", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.2.3-01", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3+a..b", false, {}},
      {"1.2.x", false, {}},
      {" 1.2.3", false, {}},
      {"", false, {}},
      {"not-a-version", false, {}},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_EQ(SemVer::parse(c.text), c.expected) << c.text;
      EXPECT_EQ(SemVer::parse(c.text).to_string(), c.text);
    } else {
      EXPECT_THROW(SemVer::parse(c.text), std::invalid_argument) << c.text;
    }
  }
}

TEST(AppContext, IdentityPackageAndBundleSettings) {
  AppContext ctx = build_app_context(embedded_page_assets());
  EXPECT_EQ(ctx.config.product_name, "Nimbrel");
  EXPECT_EQ(ctx.config.version, "0.3.13");
  EXPECT_EQ(ctx.config.identifier, "net.nimbrel.app");
  EXPECT_FALSE(ctx.config.main_binary_name);
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.dev_server.url(), "http://127.0.0.1:1420/");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(ctx.package_info.version, (SemVer{0, 3, 13, "", ""}));
  EXPECT_EQ(ctx.package_info.description, "Nimbrel — desktop companion for Gotify");
  EXPECT_EQ(ctx.package_info.package_name, "nimbrel");
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);

  const auto& updater = ctx.config.facility_settings.at("updater");
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/kestrovia/nimbrel-updates/raw/branch/main/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(AppContext, WindowsInListOrder) {
  AppContext ctx = build_app_context(embedded_page_assets());
  ASSERT_EQ(ctx.config.windows.size(), 2u);
  const WindowConfig& main = ctx.config.windows[0];
  const WindowConfig& toast = ctx.config.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Nimbrel");
  EXPECT_EQ((std::pair{main.width, main.height}), (std::pair{1100.0, 720.0}));
  EXPECT_EQ((std::pair{main.min_width, main.min_height}), (std::pair{std::optional(720.0), std::optional(480.0)}));
  EXPECT_TRUE(main.resizable && main.focus && main.visible && main.decorations);
  EXPECT_FALSE(main.always_on_top || main.skip_taskbar);

  EXPECT_EQ(toast.label, "toast");
  EXPECT_EQ(toast.url, "index.html#/toast");
  EXPECT_EQ(toast.title, "Nimbrel notification");
  EXPECT_EQ((std::pair{toast.width, toast.height}), (std::pair{380.0, 200.0}));
  EXPECT_FALSE(toast.min_width || toast.min_height);
  EXPECT_FALSE(toast.resizable || toast.focus || toast.visible || toast.decorations);
  EXPECT_TRUE(toast.always_on_top && toast.skip_taskbar);
  for (const auto& w : ctx.config.windows) {
    EXPECT_TRUE(w.create && w.focusable && w.closable && !w.center && !w.x && !w.y) << w.label;
    EXPECT_FALSE(w.use_https_scheme || w.incognito || w.fullscreen || w.maximized) << w.label;
  }
}

TEST(AppContext, SecurityPolicyLine) {
  AppContext ctx = build_app_context(embedded_page_assets());
  EXPECT_EQ(ctx.config.csp,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' http: https: ws: wss: ipc: nimbrel:; "
            "font-src 'self' data:; frame-src 'none'; object-src 'none'");
}

TEST(AppContextThread, HandsBackTheBuiltContextWhole) {
  std::optional<AppContext> ctx = build_app_context_on_thread(embedded_page_assets());
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config.windows.size(), 2u);
  ASSERT_TRUE(ctx->assets);
  EXPECT_TRUE(ctx->assets->get("/index.html"));
  EXPECT_EQ(ctx->assets->table().assets.size(), embedded_page_assets().assets.size());
}

TEST(DevServer, RejectsWhatIsNotAnHttpHostAndPort) {
  for (const char* bad :
       {"127.0.0.1:1420", "ftp://h:1/", "http://:1420/", "http://h/", "http://h:0/", "http://h:70000/"})
    EXPECT_THROW(DevServer::parse(bad), std::invalid_argument) << bad;
  EXPECT_EQ(DevServer::parse("http://localhost:1420").url(), "http://localhost:1420/");
}

}  // namespace
}  // namespace nimbrel
