/*
 * Turns a JSON object or array into a ToastPayload and writes one back as an ordered object. One
 * table, kFields, drives both readers: it gives each key its position, whether an object must have
 * it, and the function that converts and stores its value. The first fault ends the reading, and
 * its reason is returned in place of the half-filled payload. The writer names its keys itself, so
 * a new field needs a change there as well as in the table.
 */
#include "core/toast/toast_payload.h"

#include <array>
#include <string_view>

namespace nimbrel::toast {
namespace {

using nlohmann::json;
using Result = commands::Read<ToastPayload>;

// Reads one value into its member; the reason when it does not fit.
using Assign = std::optional<std::string> (*)(const json& value, ToastPayload& out);

// Member and converter are template arguments, so each instance is a plain function that fits the
// table's Assign pointer although the members differ in type.
template <auto Member, auto Convert>
std::optional<std::string> assign(const json& value, ToastPayload& out) {
  auto read = Convert(value);
  if (!read) return read.error();
  out.*Member = std::move(read).value();
  return std::nullopt;
}

// `required` counts for the object form only; the array form needs all ten positions.
struct Field {
  std::string_view key;
  bool required;
  Assign assign;
};

// Field order: the order of the array form and of the forwarded object.
constexpr std::array<Field, 10> kFields{{
    {"id", true, assign<&ToastPayload::id, commands::to_i64>},
    {"appId", true, assign<&ToastPayload::app_id, commands::to_i64>},
    {"appName", true, assign<&ToastPayload::app_name, commands::to_string>},
    {"appImage", false, assign<&ToastPayload::app_image, commands::to_optional_string>},
    {"mediaUrl", false, assign<&ToastPayload::media_url, commands::to_optional_string>},
    {"title", true, assign<&ToastPayload::title, commands::to_string>},
    {"body", true, assign<&ToastPayload::body, commands::to_string>},
    {"priority", true, assign<&ToastPayload::priority, commands::to_i32>},
    {"date", true, assign<&ToastPayload::date, commands::to_string>},
    {"isMarkdown", true, assign<&ToastPayload::is_markdown, commands::to_bool>},
}};

std::string quoted_key(std::string_view what, std::string_view key) {
  std::string text(what);
  text.append(" `").append(key).append("`");
  return text;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The pointer leads into kFields itself, so that read_object can turn it into an index.
const Field* field_named(std::string_view key) {
  for (const Field& field : kFields)
    if (field.key == key) return &field;
  return nullptr;
}

Result read_object(const json& object) {
  ToastPayload out;
  std::array<bool, kFields.size()> seen{};
  // A json object keeps its members sorted by key bytes, so the first fault met is that of the
  // lowest key, whatever order the page wrote them in.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Field* field = field_named(it.key());
    if (!field) continue;
    // The distance from the table's start is the field's index: `title` gives 5.
    auto& was_seen = seen[static_cast<std::size_t>(field - kFields.data())];
    if (was_seen) return Result::failure(quoted_key("duplicate field", field->key));
    if (auto why = field->assign(it.value(), out)) return Result::failure(std::move(*why));
    was_seen = true;
  }
  // Runs after all present values were converted, so a type fault wins over a missing field. Among
  // missing ones table order decides: an empty object reports `id`.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (!seen[i] && kFields[i].required) return Result::failure(quoted_key("missing field", kFields[i].key));
  return out;
}

Result read_array(const json& array) {
  ToastPayload out;
  // One by one: an element's type fault comes before a short length.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // Three good elements fail at i = 3 with "invalid length 3, expected struct ToastPayload with
    // 10 elements".
    if (i >= array.size()) return Result::failure(invalid_length(array.size(), "struct ToastPayload with 10 elements"));
    if (auto why = kFields[i].assign(array[i], out)) return Result::failure(std::move(*why));
  }
  if (array.size() > kFields.size()) return Result::failure(invalid_length(array.size(), "fewer elements in array"));
  return out;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

commands::Read<ToastPayload> read_toast_payload(const json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return Result::failure(commands::invalid_type(value, "struct ToastPayload"));
}

// An ordered_json keeps the order of these assignments; a plain json would sort the keys.
nlohmann::ordered_json to_json(const ToastPayload& payload) {
  nlohmann::ordered_json out;
  out["id"] = payload.id;
  out["appId"] = payload.app_id;
  out["appName"] = payload.app_name;
  out["appImage"] = optional_text(payload.app_image);
  out["mediaUrl"] = optional_text(payload.media_url);
  out["title"] = payload.title;
  out["body"] = payload.body;
  out["priority"] = payload.priority;
  out["date"] = payload.date;
  out["isMarkdown"] = payload.is_markdown;
  return out;
}

}  // namespace nimbrel::toast
