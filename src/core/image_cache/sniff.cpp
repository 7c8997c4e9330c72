/*
 * Names an image's media type by comparing its leading bytes with known signatures, binary formats
 * first and XML text last.
 */
#include "core/image_cache/sniff.h"

namespace nimbrel::image_cache {

std::string_view sniff_media_type(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
  if (b.empty()) return "application/octet-stream";
  if (b.size() >= 4 && b.substr(0, 4) == "\x89PNG") return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 4 && b.substr(0, 4) == "GIF8") return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length, so the form type sits at offset 8 and 12 bytes
  // must be present.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  // Vertical tab is not white space here.
  auto start = b.find_first_not_of(std::string_view(" \t\n\f\r"));
  if (start == b.npos) return "application/octet-stream";
  b.remove_prefix(start);
  if (b.starts_with("<svg") || b.starts_with("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace nimbrel::image_cache
