#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Standard Base64 with padding and nothing else (no white space, no URL alphabet); nothing when
// the text is not that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nimbrel
