// Reading show_toast's payload and the form it is forwarded in to the toast page.
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/toast/toast_payload.h"

namespace nimbrel::toast {
namespace {

using nlohmann::json;

// A nlohmann::json object sorts its keys, so the order written here is lost on parsing. The
// forwarded order therefore has to come from the conversion under test.
const json kFull = json::parse(R"({
  "id": 1, "appId": 2, "appName": "Backups", "appImage": "https://gotify.example/image/2.png",
  "mediaUrl": null, "title": "Disk full", "body": "/var at 99%", "priority": 8,
  "date": "2024-05-01T10:00:00Z", "isMarkdown": true})");

// The same payload as the toast page receives it: ten keys, in this order.
constexpr const char* kFullForwarded =
    R"({"id":1,"appId":2,"appName":"Backups","appImage":"https://gotify.example/image/2.png","mediaUrl":null,)"
    R"("title":"Disk full","body":"/var at 99%","priority":8,"date":"2024-05-01T10:00:00Z","isMarkdown":true})";

// Works on a copy. A null in the changes sets the member to null; it does not remove it, which is
// what without() is for.
json with(json changes) {
  json out = kFull;
  for (auto& [key, value] : changes.items()) out[key] = value;
  return out;
}

// Erasing a key that is absent does nothing, so a misspelt name would silently leave the full
// payload.
json without(std::initializer_list<const char*> keys) {
  json out = kFull;
  for (const char* key : keys) out.erase(key);
  return out;
}

// Lists the values in field order, then trims or pads at the end: 9 drops isMarkdown and 11
// appends one text.
json as_array(std::size_t length) {
  json out = json::array({1, 2, "Backups", "https://gotify.example/image/2.png", nullptr, "Disk full", "/var at 99%", 8,
                          "2024-05-01T10:00:00Z", true});
  while (out.size() > length) out.erase(out.size() - 1);
  while (out.size() < length) out.push_back("extra");
  return out;
}

// An empty error marks a case that must be read successfully; only then is the forwarded text
// compared.
struct Case {
  const char* name;
  json input;
  std::string forwarded;  // the dump of the forwarded object, or empty when reading fails
  std::string error;
};

// Several cases contain two faults to pin which one is reported. Members are read in key byte
// order, so appImage comes before appName ('I' sorts before 'N') and its value 2 is the one named.
// Missing fields are looked for only afterwards, in field order, so title is reported before date.
TEST(ToastPayload, ReadsObjectsAndArraysWithTheCommandLayersReasons) {
  // The numeric cases sit just outside the ranges: 2147483648 is one above the i32 maximum, and
  // 18446744073709551616 is 2^64, which the JSON parser can hold only as a floating-point number.
  // 1e3 is parsed as floating point too and is refused although it is whole. In the array of
  // eight, "Disk full" and "/var at 99%" land in the two image places, so the 8 is read as the
  // title and fails as a non-string.
  const std::vector<Case> cases = {
      {"full object", kFull, kFullForwarded, ""},
      {"image and media absent become null", without({"appImage", "mediaUrl"}),
       R"({"id":1,"appId":2,"appName":"Backups","appImage":null,"mediaUrl":null,"title":"Disk full",)"
       R"("body":"/var at 99%","priority":8,"date":"2024-05-01T10:00:00Z","isMarkdown":true})",
       ""},
      {"extra keys are skipped whatever their value",
       with({{"colour", "#ff0000"}, {"extra", json::array({1})}, {"Title", nullptr}}), kFullForwarded, ""},
      {"negative ids and priority", with({{"id", -1}, {"appId", INT64_MIN}, {"priority", -1}}),
       R"({"id":-1,"appId":-9223372036854775808,"appName":"Backups","appImage":"https://gotify.example/image/2.png",)"
       R"("mediaUrl":null,"title":"Disk full","body":"/var at 99%","priority":-1,"date":"2024-05-01T10:00:00Z",)"
       R"("isMarkdown":true})",
       ""},
      {"array of ten", as_array(10), kFullForwarded, ""},

      {"missing priority", without({"priority"}), "", "missing field `priority`"},
      {"missing fields are reported in field order", without({"date", "title"}), "", "missing field `title`"},
      {"empty object", json::object(), "", "missing field `id`"},
      {"a type fault comes before a missing field", json{{"title", nullptr}}, "",
       "invalid type: null, expected a string"},
      {"members are read in key byte order", with({{"appName", 1}, {"appImage", 2}}), "",
       "invalid type: integer `2`, expected a string"},

      {"priority above i32", with({{"priority", 2147483648u}}), "",
       "invalid value: integer `2147483648`, expected i32"},
      {"priority below i32", with({{"priority", -2147483649LL}}), "",
       "invalid value: integer `-2147483649`, expected i32"},
      {"id above i64", with({{"id", 9223372036854775808u}}), "",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id beyond both 64-bit ranges", with({{"id", json::parse("18446744073709551616")}}), "",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"id with a fraction", with({{"id", 5.5}}), "", "invalid type: floating point `5.5`, expected i64"},
      {"id with an exponent", with({{"appId", json::parse("1e3")}}), "",
       "invalid type: floating point `1000.0`, expected i64"},
      {"id as text", with({{"id", "1"}}), "", "invalid type: string \"1\", expected i64"},
      {"title null", with({{"title", nullptr}}), "", "invalid type: null, expected a string"},
      {"image neither text nor null", with({{"appImage", false}}), "",
       "invalid type: boolean `false`, expected a string"},
      {"isMarkdown as text", with({{"isMarkdown", "true"}}), "", "invalid type: string \"true\", expected a boolean"},

      {"array of nine", as_array(9), "", "invalid length 9, expected struct ToastPayload with 10 elements"},
      {"array of eleven", as_array(11), "", "invalid length 11, expected fewer elements in array"},
      {"an element's fault comes before a short length", json::array({1, "two"}), "",
       "invalid type: string \"two\", expected i64"},
      {"the array form has no optional places",
       json::array({1, 2, "Backups", "Disk full", "/var at 99%", 8, "2024-05-01T10:00:00Z", true}), "",
       "invalid type: integer `8`, expected a string"},

      {"a text", "hello", "", "invalid type: string \"hello\", expected struct ToastPayload"},
      {"null", nullptr, "", "invalid type: null, expected struct ToastPayload"},
      {"a number", 7, "", "invalid type: integer `7`, expected struct ToastPayload"},
  };
  for (const auto& c : cases) {
    // The result holds either the payload or an error text, and error() is read only when there is
    // no payload.
    auto read = read_toast_payload(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      // Comparing the dumped text makes the key order part of the check.
      EXPECT_EQ(to_json(read.value()).dump(), c.forwarded) << c.name;
    } else {
      // ASSERT ends the whole table here, since there would be no error text to compare.
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace nimbrel::toast
