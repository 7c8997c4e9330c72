/*
 * Turns JSON values into C++ values and words each rejection. The to_* functions judge a single
 * value and give a bare reason; the read_* functions fetch the key, convert its value and wrap
 * that reason with the key and command. read_value wraps its own faults already, which is why
 * read_with passes them on unchanged. No state is kept between calls.
 */
#include "core/commands/arguments.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace nimbrel::commands {
namespace {

using nlohmann::json;

// Quoted and escaped the way the command layer prints a text it could not use.
std::string quote(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // Control characters end up in `code`; other bytes are copied as they are, which keeps
    // multi-byte UTF-8 text whole. U+0085 is stored as c2 85: its second byte equals the code
    // point, and ++i consumes it so that it isn't printed again.
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(text[++i]);  // C1 control: U+0080..U+009F
    } else {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xf];
    out += '}';
  }
  return out + "\"";
}

// The JSON library keeps signed and unsigned integers as separate kinds, so each has its own range
// check. For u32, -1 takes the signed branch and fails as an invalid value, while 2.0 is a float
// and fails as an invalid type.
template <class T>
Read<T> to_integer(const json& value, std::string_view expected) {
  using limits = std::numeric_limits<T>;
  switch (value.type()) {
    case json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(limits::max())) return static_cast<T>(n);
      return Read<T>::failure(invalid_value(value, expected));
    }
    case json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      const bool fits = limits::is_signed ? n >= static_cast<std::int64_t>(limits::min()) &&
                                                n <= static_cast<std::int64_t>(limits::max())
                                          : n >= 0 && static_cast<std::uint64_t>(n) <= limits::max();
      if (fits) return static_cast<T>(n);
      return Read<T>::failure(invalid_value(value, expected));
    }
    default: return Read<T>::failure(invalid_type(value, expected));
  }
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(value) ? "-" : "";
  // Zero is handled apart from the digit layout; the sign was taken with signbit, so negative zero
  // gives "-0.0".
  if (value == 0) return sign + "0.0";

  // Shortest round-trip digits, then laid out by where the decimal point falls.
  char buf[64];
  // The sign is already stored, so only the magnitude is converted. The shortest scientific form
  // of a double is far shorter than 64 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  // Leaves the bare digits: 2.5 is written as 2.5e+00, giving digits "25" and exponent 0.
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars does not accept a leading plus sign, and to_chars writes one: "+03" must become
  // "03".
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Whole numbers: 1000 has digits "1" and point 4, so three zeros are added and the result is
  // "1000.0". 1e15 has point 16 and is still written out; 1e16 has point 17 and goes to the
  // exponent form.
  if (point >= length && point <= 16) return sign + digits + std::string(point - length, '0') + ".0";
  // The point falls inside the digits, since the line above took the cases where it falls at or
  // after their end: "25" with point 1 gives "2.5".
  if (point > 0 && point <= 16) return sign + digits.substr(0, point) + "." + digits.substr(point);
  // Small fractions: 0.00012 has digits "12" and point -3, giving "0." plus "000" plus "12".
  // 0.00001 (point -4) is the last power of ten laid out this way; 0.000001 becomes "1e-6".
  if (point > -5 && point <= 0) return sign + "0." + std::string(-point, '0') + digits;
  std::string mantissa = length == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
  // point - 1 is the exponent again, now without plus sign or padding: 1.5e-07 becomes "1.5e-7".
  return sign + mantissa + "e" + std::to_string(point - 1);
}

std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string: return "string " + quote(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "null";
}

// For a value of the wrong JSON kind; invalid_value is for the right kind outside the allowed
// range.
std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe_value(value) + ", expected " + std::string(expected);
}

Read<std::int32_t> to_i32(const json& value) { return to_integer<std::int32_t>(value, "i32"); }
Read<std::int64_t> to_i64(const json& value) { return to_integer<std::int64_t>(value, "i64"); }
Read<std::uint32_t> to_u32(const json& value) { return to_integer<std::uint32_t>(value, "u32"); }

Read<bool> to_bool(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return Read<bool>::failure(invalid_type(value, "a boolean"));
}

Read<std::string> to_string(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return Read<std::string>::failure(invalid_type(value, "a string"));
}

Read<std::optional<std::string>> to_optional_string(const json& value) {
  // The optional is spelled out because a plain string would need two implicit conversions to
  // become a Read, and C++ applies only one.
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  return Read<std::optional<std::string>>::failure(invalid_type(value, "a string"));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// Only the reason: read_value puts it behind the args prefix, so the command's name appears twice
// in the final text.
std::string missing_key_reason(std::string_view key, std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_reason(std::string_view key, std::string_view command) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string missing_state_text(std::string_view field, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(field).append("` on command `").append(command);
  text.append("`. You must call `.manage()` before using this command");
  return text;
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not found");
  return text;
}

Read<json> read_value(const json& args, std::string_view key, std::string_view command) {
  // Must come before the lookup: find() on a non-object just reports no match, and the fault would
  // be worded as a missing key.
  if (!args.is_object())
    return Read<json>::failure(invalid_args_text(key, command, bytes_payload_reason(key, command)));
  auto it = args.find(key);
  if (it == args.end()) return Read<json>::failure(invalid_args_text(key, command, missing_key_reason(key, command)));
  // A key that is present with null counts as found; the converter then decides, and to_i32
  // answers "invalid type: null, expected i32".
  return *it;
}

// With 2.5 under key `n` of command `c`, the error is "invalid args `n` for command `c`: invalid
// type: floating point `2.5`, expected i32".
Read<std::int32_t> read_i32(const json& args, std::string_view key, std::string_view command) {
  return read_with(args, key, command, to_i32);
}

Read<std::int64_t> read_i64(const json& args, std::string_view key, std::string_view command) {
  return read_with(args, key, command, to_i64);
}

Read<std::uint32_t> read_u32(const json& args, std::string_view key, std::string_view command) {
  return read_with(args, key, command, to_u32);
}

Read<bool> read_bool(const json& args, std::string_view key, std::string_view command) {
  return read_with(args, key, command, to_bool);
}

Read<std::string> read_string(const json& args, std::string_view key, std::string_view command) {
  return read_with(args, key, command, to_string);
}

// Does its own lookup instead of using read_with, because read_value treats an absent key as a
// failure.
Read<std::optional<std::string>> read_optional_string(const json& args, std::string_view key,
                                                      std::string_view command) {
  using Result = Read<std::optional<std::string>>;
  // Only the key is optional; arguments that are not an object still fail.
  if (!args.is_object()) return Result::failure(invalid_args_text(key, command, bytes_payload_reason(key, command)));
  auto it = args.find(key);
  if (it == args.end()) return std::optional<std::string>();
  auto converted = to_optional_string(*it);
  if (!converted) return Result::failure(invalid_args_text(key, command, converted.error()));
  return converted;
}

}  // namespace nimbrel::commands
