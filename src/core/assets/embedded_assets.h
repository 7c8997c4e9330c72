#pragma once
// The page assets compiled into the program. The generated translation unit (see
// tools/embed-assets) defines `embedded_page_assets()`; everything here refers to read-only data
// in the executable and owns nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets/perfect_hash.h"

namespace nimbrel {

using Bytes = std::span<const unsigned char>;
using CspHashes = std::span<const std::string_view>;

enum class AssetEncoding : std::uint8_t {
  raw,     // as in the bundle: files Brotli cannot shrink by a useful margin (fonts, images)
  brotli,  // Brotli-compressed
};

struct StoredAsset {
  Bytes bytes;
  AssetEncoding encoding = AssetEncoding::raw;
};

struct EmbeddedPageAssets {
  phf::Map<StoredAsset> assets;         // absolute path -> the stored file
  CspHashes global_csp_hashes;          // "'sha256-…'" sources of the shell's injected scripts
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

// A file as served: its bytes and what keeps them alive (nothing when they are compiled in).
struct AssetBody {
  Bytes bytes;
  std::shared_ptr<const void> owner;
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// Owns the table for the life of the program and hands files out as the bundle had them. The
// compressed files are decompressed once, when the provider is made (on the configuration thread
// at start-up, not on the UI thread), so a request only looks its file up and copies nothing.
class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedPageAssets table);

  // The file at exactly `path`, or nothing when there is no such asset. A stored file that does
  // not decompress is treated as missing.
  std::optional<AssetBody> get(std::string_view path) const;

  // script-src additions for a page: the global hashes, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view path) const;

  const EmbeddedPageAssets& table() const noexcept { return table_; }

 private:
  EmbeddedPageAssets table_;
  // By slot of the table: the decompressed copy of a Brotli-stored file; null for raw files and
  // for ones that do not decompress.
  std::vector<std::shared_ptr<const std::string>> decompressed_;
};

}  // namespace nimbrel
