#pragma once
// Names for value-parameterised tests, so that ctest lists what a case is about.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::test {

// Letters and digits kept; every other run of characters becomes one '_'.
inline std::string identifier(std::string_view text, std::size_t max = 60) {
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) name += static_cast<char>(c);
    else if (!name.empty() && name.back() != '_') name += '_';
    if (name.size() >= max) break;
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// For tables without a name field: the case as PrintTo shows it, after its index (which keeps
// cases that print alike apart).
struct PrintedName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string text = identifier(::testing::PrintToString(info.param));
    return std::to_string(info.index) + (text.empty() ? "" : "_" + text);
  }
};

}  // namespace nimbrel::test
