#pragma once
#include <string_view>

namespace nimbrel::image_cache {

// The media type of an image by its first bytes: "image/png", "image/jpeg", "image/gif",
// "image/webp", "image/svg+xml" (any XML text) or "application/octet-stream".
std::string_view sniff_media_type(std::string_view bytes);

}  // namespace nimbrel::image_cache
