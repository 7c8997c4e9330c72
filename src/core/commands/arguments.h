#pragma once
// Reading a command's named arguments from the JSON the page sent. Every fault becomes the exact
// text the page's promise is rejected with; nothing here throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace nimbrel::commands {

// A value, or the text that explains why there is none.
template <class T>
class Read {
 public:
  Read(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  static Read failure(std::string text) { return Read(std::in_place_index<1>, std::move(text)); }

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const& { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  Read(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

// --- Converting one JSON value -------------------------------------------------------------
// The failure text is the bare reason ("invalid type: floating point `2.5`, expected u32"), so
// other readers of structured values (the toast payload) can reuse the same rules.

// How a value is named in a reason: "null", "boolean `true`", "integer `-1`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const nlohmann::json& value);
// The shortest digits that read back to `value`, in the layout the reasons use ("2.5", "1000.0",
// "1e20", "1.5e-7").
std::string format_float(double value);

std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

// Integers accept only JSON numbers written without fraction or exponent, within the type's range.
Read<std::int32_t> to_i32(const nlohmann::json& value);
Read<std::int64_t> to_i64(const nlohmann::json& value);
Read<std::uint32_t> to_u32(const nlohmann::json& value);
Read<bool> to_bool(const nlohmann::json& value);
Read<std::string> to_string(const nlohmann::json& value);
// Null means none.
Read<std::optional<std::string>> to_optional_string(const nlohmann::json& value);

// --- Reading a named argument ----------------------------------------------------------------
// `args` is what the page sent; anything but a JSON object counts as a bytes payload.

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view key, std::string_view command);
std::string bytes_payload_reason(std::string_view key, std::string_view command);
// Shared state that the set-up step has not registered yet; the whole text, no prefix.
std::string missing_state_text(std::string_view field, std::string_view command);
std::string command_not_found_text(std::string_view command);

// The raw value of a required key, for readers with their own type rules.
Read<nlohmann::json> read_value(const nlohmann::json& args, std::string_view key, std::string_view command);

// Runs `convert` (json -> Read<T>) on a required key and wraps its reason into the args text.
template <class Convert>
auto read_with(const nlohmann::json& args, std::string_view key, std::string_view command, Convert convert)
    -> decltype(convert(args)) {
  using Result = decltype(convert(args));
  auto raw = read_value(args, key, command);
  if (!raw) return Result::failure(raw.error());
  auto converted = convert(raw.value());
  if (!converted) return Result::failure(invalid_args_text(key, command, converted.error()));
  return converted;
}

Read<std::int32_t> read_i32(const nlohmann::json& args, std::string_view key, std::string_view command);
Read<std::int64_t> read_i64(const nlohmann::json& args, std::string_view key, std::string_view command);
Read<std::uint32_t> read_u32(const nlohmann::json& args, std::string_view key, std::string_view command);
Read<bool> read_bool(const nlohmann::json& args, std::string_view key, std::string_view command);
Read<std::string> read_string(const nlohmann::json& args, std::string_view key, std::string_view command);
// The one optional kind: absent and null both give none.
Read<std::optional<std::string>> read_optional_string(const nlohmann::json& args, std::string_view key,
                                                      std::string_view command);

}  // namespace nimbrel::commands
