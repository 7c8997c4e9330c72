#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Decodes %XX escapes. Nothing for a malformed escape or an escaped NUL, which no path of ours holds.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace nimbrel
