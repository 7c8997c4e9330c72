// Feeds arbitrary bytes to the media type sniffer: it must answer one of its six types.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/image_cache/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view type = nimbrel::image_cache::sniff_media_type({reinterpret_cast<const char*>(data), size});
  if (type != "image/png" && type != "image/jpeg" && type != "image/gif" && type != "image/webp" &&
      type != "image/svg+xml" && type != "application/octet-stream")
    std::abort();
  return 0;
}
