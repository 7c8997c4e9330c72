#pragma once
// The page assets compiled into the program. The generated translation unit (see
// tools/embed-assets) defines `embedded_page_assets()`; everything here refers to read-only data
// in the executable and owns nothing.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/perfect_hash.h"

namespace nimbrel {

using Bytes = std::span<const unsigned char>;
using CspHashes = std::span<const std::string_view>;

struct EmbeddedPageAssets {
  phf::Map<Bytes> assets;             // absolute path -> Brotli-compressed bytes
  CspHashes global_csp_hashes;        // "'sha256-…'" sources of the shell's injected scripts
  phf::Map<CspHashes> html_csp_hashes;  // page path -> that page's own inline-script hashes
};

// The compiled-in table, built by the asset generator.
EmbeddedPageAssets embedded_page_assets();

// A script the shell injects into every page; its hash is among `global_csp_hashes`.
struct InjectedScript {
  std::string_view name;
  std::string_view source;
};
std::span<const InjectedScript> injected_scripts();

// Owns the table for the life of the program and hands files out decompressed.
class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedPageAssets table) : table_(table) {}

  // The decompressed file at exactly `path`, or nothing when there is no such asset. A stored
  // file that does not decompress is treated as missing.
  std::optional<std::string> get(std::string_view path) const;

  // script-src additions for a page: the global hashes, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view path) const;

  const EmbeddedPageAssets& table() const noexcept { return table_; }

 private:
  EmbeddedPageAssets table_;
};

}  // namespace nimbrel
