#pragma once
// One notification as the toast window shows it: read from the `payload` argument of show_toast
// and forwarded to the toast page as exactly ten keys. The page's dispatch falls back to a system
// notification when reading fails, so the reasons must be those of the command layer.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.h"

namespace nimbrel::toast {

struct ToastPayload {
  std::int64_t id = 0;
  std::int64_t app_id = 0;
  std::string app_name;
  std::optional<std::string> app_image;
  std::optional<std::string> media_url;
  std::string title;
  std::string body;
  std::int32_t priority = 0;
  std::string date;
  bool is_markdown = false;
  friend bool operator==(const ToastPayload&, const ToastPayload&) = default;
};

// An object (unknown keys skipped, `appImage` and `mediaUrl` optional) or an array of the ten
// values in field order. The failure is the bare reason ("missing field `title`"); the bridge
// wraps it into its argument text.
commands::Read<ToastPayload> read_toast_payload(const nlohmann::json& value);

// {"id", "appId", "appName", "appImage", "mediaUrl", "title", "body", "priority", "date",
// "isMarkdown"} in that order, null for a missing image or media URL.
nlohmann::ordered_json to_json(const ToastPayload& payload);

}  // namespace nimbrel::toast
