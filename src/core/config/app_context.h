#pragma once
// The compiled-in application context: identity, windows, page security policy, bundle settings,
// the embedded pages and the default icon. Built once at start-up and immutable afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assets/embedded_assets.h"
#include "core/config/capability_table.h"
#include "core/config/semver.h"

namespace nimbrel {

// One window as the shell creates it. Sizes are logical pixels of the content area; the members
// after `skip_taskbar` keep the shell's defaults.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;

  bool create = true;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
};

struct DevServer {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::string url() const;
  // Throws std::invalid_argument when `text` is not an http URL with a host and port.
  static DevServer parse(std::string_view text);
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string frontend_dist;
  DevServer dev_server;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json facility_settings;  // keyed by facility name
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A compiled-in image: `width` x `height` pixels, RGBA, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const unsigned char> rgba;
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<AssetProvider> assets;
  Icon default_window_icon;
  PackageInfo package_info;
  CapabilityTable capabilities;  // the shell checks every facility call against it
};

// The shell's custom URL scheme; pages are served from "nimbrel://localhost/".
inline constexpr std::string_view kAssetScheme = "nimbrel";
inline constexpr std::string_view kAssetOrigin = "nimbrel://localhost";

// Pure construction from compiled-in constants; takes ownership of the asset table. Throws only
// when a compiled-in text does not parse.
AppContext build_app_context(EmbeddedPageAssets assets);

// The compiled-in 32 x 32 program icon (generated from icons/).
Icon default_window_icon();

}  // namespace nimbrel
