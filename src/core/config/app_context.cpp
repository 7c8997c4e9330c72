/*
 * Assembles the application context from compiled-in constants. build_app_context fills a local
 * AppConfig with the windows, page policy, development server and updater settings, derives the
 * package facts from it, then moves both into the context and adds capabilities, icon and assets.
 * A development server text that does not parse ends the build with an exception from
 * DevServer::parse.
 */
#include "core/config/app_context.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "core/url/url.h"

namespace nimbrel {
namespace {

constexpr std::string_view kVersion = "0.3.13";
constexpr std::string_view kDevServer = "http://127.0.0.1:1420/";
constexpr std::string_view kUpdateEndpoint =
    "https://git.nimbrel.net/kestrovia/nimbrel-updates/raw/branch/main/latest.json";
// Base64 of a minisign public-key file (comment line, key line).
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTg1MkM4RUEzQjA1MjgwQgpSV1FMS0FVNzZzaFNHSG1TbVIv"
    "NnJrS05tT3k4bCtRdnMraGVBUnFJZmJqNjl4anJ3dEFVS1FJOAo=";

// Tests prove the exit path of a failed build by making one compiled-in text unparsable.
std::string_view version_text() {
#ifdef NIMBREL_TEST_HOOKS
  // An unset or empty variable leaves the real version in place; otherwise the bad text reaches
  // SemVer::parse through config.version.
  if (const char* broken = std::getenv("NIMBREL_TEST_BREAK_CONFIG"); broken && *broken) return "not-a-version";
#endif
  return kVersion;
}

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Nimbrel";
  w.width = 1100;
  w.height = 720;
  w.min_width = 720;
  w.min_height = 480;
  w.resizable = true;
  w.focus = true;
  w.visible = true;
  w.decorations = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  return w;
}

// Starts hidden, unfocused and without a taskbar entry, so creating it at start-up does not
// disturb the user. It loads the same index.html as the main window; the #/toast fragment tells
// the two apart.
WindowConfig toast_window_config() {
  WindowConfig w;
  w.label = "toast";
  w.url = "index.html#/toast";
  w.title = "Nimbrel notification";
  w.width = 380;
  w.height = 200;
  w.resizable = false;
  w.focus = false;
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.transparent = true;
  return w;
}

std::string content_security_policy() {
  // An array keeps the directives in the written order. The sources are std::string because
  // connect-src is put together at run time from the asset scheme.
  const std::pair<std::string_view, std::string> directives[] = {
      {"default-src", "'self'"},
      {"img-src", "'self' data: blob:"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"connect-src", "'self' http: https: ws: wss: ipc: " + std::string(kAssetScheme) + ":"},
      {"font-src", "'self' data:"},
      {"frame-src", "'none'"},
      {"object-src", "'none'"},
  };
  std::string csp;
  for (const auto& [name, sources] : directives) {
    // Separator only between directives: "default-src 'self'; img-src 'self' data: blob:; ..."
    if (!csp.empty()) csp += "; ";
    csp.append(name).append(" ").append(sources);
  }
  return csp;
}

}  // namespace

// `path` brings its own leading slash and any query, so nothing is inserted after the port.
std::string DevServer::url() const { return scheme + "://" + host + ":" + std::to_string(port) + path; }

DevServer DevServer::parse(std::string_view text) {
  // Always throws; the DevServer return type only lets callers write `return fail(...)`.
  auto fail = [&](std::string_view why) -> DevServer {
    throw std::invalid_argument("invalid development server url \"" + std::string(text) + "\": " + std::string(why));
  };
  auto parsed = url::parse(text);
  if (!parsed) return fail(parsed.error);
  const url::Url& u = *parsed.url;
  if (u.scheme != "http") return fail("not http");
  if (!u.port || *u.port == 0) return fail("missing or bad port");
  DevServer d;
  d.scheme = u.scheme;
  d.host = u.host->text;
  d.port = *u.port;
  // Each segment gets a slash in front, so a single empty segment gives "/".
  for (const auto& segment : u.path) d.path += "/" + segment;
  if (u.query) d.path += "?" + *u.query;
  return d;
}

AppContext build_app_context(EmbeddedPageAssets assets) {
  // Brotli files are decompressed here. If a later step throws, the unique_ptr frees the provider.
  auto provider = std::make_unique<AssetProvider>(assets);

  AppConfig config;
  config.product_name = "Nimbrel";
  config.version = std::string(version_text());
  config.identifier = "net.nimbrel.app";
  config.windows.push_back(main_window_config());
  config.windows.push_back(toast_window_config());
  config.csp = content_security_policy();
  config.frontend_dist = "../dist";
  config.dev_server = DevServer::parse(kDevServer);
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({kUpdateEndpoint});
  updater["pubkey"] = kUpdatePubkey;
  config.facility_settings["updater"] = std::move(updater);

  // Must be filled before `config` is moved into the context below, because the version is parsed
  // from it.
  PackageInfo package;
  package.name = "Nimbrel";
  package.version = SemVer::parse(config.version);
  package.authors = "Nimbrel";
  package.description = "Nimbrel — desktop companion for Gotify";
  package.package_name = "nimbrel";

  AppContext context;
  context.config = std::move(config);
  context.package_info = std::move(package);
#ifdef NIMBREL_DEV_SERVER
  const auto& dev = context.config.dev_server;
  context.capabilities = CapabilityTable::build({dev.scheme + "://" + dev.host + ":" + std::to_string(dev.port)});
#else
  context.capabilities = CapabilityTable::build({std::string(kAssetOrigin)});
#endif
  context.default_window_icon = default_window_icon();
  context.assets = std::move(provider);
  return context;
}

}  // namespace nimbrel
