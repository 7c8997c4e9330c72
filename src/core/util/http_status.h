#pragma once
#include <string_view>

namespace nimbrel {

// The standard reason phrase of an HTTP status code ("Not Found" for 404); empty for a code
// without one. For texts where the server gave no phrase of its own, as over HTTP/2.
std::string_view http_reason_phrase(long status);

}  // namespace nimbrel
