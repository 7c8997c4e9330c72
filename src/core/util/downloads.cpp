/*
 * Turns a suggested name into a plain file name of limited length, looks for a variant of a name
 * that is still free, and decides by prefix whether a URL may be saved. Nothing here touches the
 * disk: whether a name is taken is what the caller's callback says.
 */
#include "core/util/downloads.h"

namespace nimbrel {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 20;

bool forbidden(unsigned char c) {
  return c < 0x20 || c == 0x7f || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ascii_space(char c) { return c == ' ' || c == '\t'; }

// Shortens `text` to at most `bytes` bytes without cutting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // fall inside a character, so it moves back.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Where the extension starts ("name.json" -> 4); npos for a name without one.
std::size_t extension_at(std::string_view name) {
  auto dot = name.rfind('.');
  // A dot at the very front starts no extension: ".profile" is all stem.
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  name.reserve(suggested.size());
  for (char c : suggested) name += forbidden(static_cast<unsigned char>(c)) ? '_' : c;
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '.' || ascii_space(name[start]))) ++start;
  std::size_t end = name.size();
  while (end > start && (name[end - 1] == '.' || ascii_space(name[end - 1]))) --end;
  name = name.substr(start, end - start);
  if (name.empty()) return "download";
  if (name.size() <= kMaxNameBytes) return name;

  std::string_view whole = name;
  // A suffix of more than 20 bytes, dot included, counts as stem and may be cut. With ".json" the
  // stem gets 200 - 5 = 195 bytes.
  auto dot = extension_at(whole);
  std::string_view extension =
      dot != std::string_view::npos && whole.size() - dot <= kMaxExtensionBytes ? whole.substr(dot) : "";
  std::string_view stem = whole.substr(0, whole.size() - extension.size());
  return std::string(utf8_prefix(stem, kMaxNameBytes - extension.size())) + std::string(extension);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  auto dot = extension_at(name);
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::string> free_file_name(std::string_view name, const std::function<bool(const std::string&)>& taken,
                                          unsigned attempts) {
  // The plain name uses up the first attempt: with 3, the name itself, "(1)" and "(2)" are tried.
  if (attempts == 0) return std::nullopt;
  if (std::string first(name); !taken(first)) return first;
  for (unsigned n = 1; n < attempts; ++n)
    if (auto other = numbered_file_name(name, n); !taken(other)) return other;
  return std::nullopt;
}

bool is_page_download_url(std::string_view url, std::string_view page_origin) {
  if (url.starts_with("data:")) return true;
  // An empty origin is a prefix of every string, so it is refused before the comparison.
  if (!url.starts_with("blob:") || page_origin.empty()) return false;
  // The slash must follow the origin directly, or a page on port 80 would match a blob made on
  // port 8080.
  url.remove_prefix(5);
  // "blob:<origin>/<id>": the origin that made it, then its own path.
  return url.size() > page_origin.size() && url.starts_with(page_origin) && url[page_origin.size()] == '/';
}

}  // namespace nimbrel
