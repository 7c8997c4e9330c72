/*
 * Answers asset requests from a table in which some files are Brotli-compressed. The constructor
 * walks every slot once and keeps the decompressed text in a vector with the same slot numbers;
 * get() hashes a path to a slot and then reads either the stored bytes or that vector. After
 * construction the methods here only read, so a request never waits for a decoder.
 */
#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <memory>

#include "core/assets/embedded_assets.h"

namespace nimbrel {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* d) const noexcept { BrotliDecoderDestroyInstance(d); }
};

// Streams the decoder into fixed chunks: stored files carry no decompressed size to allocate up
// front, and the emoji font alone is ~10 MB.
std::optional<std::string> decompress(Bytes stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  // Each round offers the whole chunk again, while next_in and available_in carry the input
  // position over. A 150000-byte file comes out as 65536, 65536 and 18928 bytes.
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Append before looking at the result: the round that reports success can also have produced
    // bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored file is not what was written.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
    return std::nullopt;
  }
}

}  // namespace

AssetProvider::AssetProvider(EmbeddedPageAssets table) : table_(table) {
  // One entry per slot, null until filled, so a slot number indexes both the table and this
  // vector.
  decompressed_.resize(table_.assets.size());
  for (std::size_t slot = 0; slot < table_.assets.entries.size(); ++slot) {
    const StoredAsset& stored = table_.assets.entries[slot].value;
    if (stored.encoding != AssetEncoding::brotli) continue;
    if (auto text = decompress(stored.bytes))
      decompressed_[slot] = std::make_shared<const std::string>(std::move(*text));
  }
}

std::optional<AssetBody> AssetProvider::get(std::string_view path) const {
  const auto& map = table_.assets;
  // slot_of gives 0 for an empty map, and entries[0] would then be out of range.
  if (map.entries.empty()) return std::nullopt;
  const std::size_t slot = phf::slot_of(path, map.seed, map.displacements, map.size());
  if (map.entries[slot].key != path) return std::nullopt;
  const StoredAsset& stored = map.entries[slot].value;
  if (stored.encoding == AssetEncoding::raw) return AssetBody{stored.bytes, nullptr};
  const auto& text = decompressed_[slot];
  if (!text) return std::nullopt;
  // The body shares ownership of the text, so its bytes stay valid for as long as the caller keeps
  // the body.
  return AssetBody{Bytes{reinterpret_cast<const unsigned char*>(text->data()), text->size()}, text};
}

std::vector<std::string_view> AssetProvider::csp_hashes(std::string_view path) const {
  std::vector<std::string_view> hashes(table_.global_csp_hashes.begin(), table_.global_csp_hashes.end());
  if (const CspHashes* own = table_.html_csp_hashes.find(path)) {
    hashes.insert(hashes.end(), own->begin(), own->end());
  }
  return hashes;
}

}  // namespace nimbrel
