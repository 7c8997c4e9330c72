/*
 * Checks that encoding and strict decoding undo each other for inputs of zero to three bytes, and
 * that malformed text is refused.
 */
#include <gtest/gtest.h>

#include "core/util/base64.h"

namespace nimbrel {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
  }
}

TEST(Base64, RefusesAnythingButThePaddedStandardForm) {
  // Missing padding, whitespace, the URL alphabet and misplaced or surplus = signs each give
  // nullopt.
  for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9-", "Zm9_", "Zg==Zg==", "Z===", "====", "Zm=v"})
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

}  // namespace
}  // namespace nimbrel
