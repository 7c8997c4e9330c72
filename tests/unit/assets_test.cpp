// The compiled-in pages: the perfect-hash layout, the provider's decompression, and the table the
// build generated from dist/, checked against the files it came from and how each is stored.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/assets/embedded_assets.h"
#include "core/assets/perfect_hash.h"
#include "core/config/app_context.h"
#include "phf_builder.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

template <class Value>
struct BuiltMap {
  // The map points into both vectors. They must not grow once it is set, and a copy of this struct
  // would hold a map that still points into the original.
  std::vector<std::uint32_t> displacements;
  std::vector<typename phf::Map<Value>::Entry> entries;
  phf::Map<Value> map;
};

// Lays out `pairs` as the generator would and keeps the storage the map points into.
template <class Value>
std::unique_ptr<BuiltMap<Value>> build_map(const std::vector<std::pair<std::string_view, Value>>& pairs) {
  // The keys stay views of the caller's text, so the strings behind `pairs` have to outlive the
  // map.
  std::vector<std::string_view> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  const phf::Layout layout = phf::build_layout(keys);
  auto built = std::make_unique<BuiltMap<Value>>();
  built->displacements = layout.displacements;
  // key_of_slot gives, for each slot, the index of the key that belongs there, so the entries are
  // pushed in slot order. With key_of_slot {2, 0, 1}, entry 0 comes from pairs[2]. In the order of
  // `pairs` instead, a lookup would reach the wrong entry.
  for (std::size_t key : layout.key_of_slot) built->entries.push_back({pairs[key].first, pairs[key].second});
  // Set last, when both vectors have their final size; a later push_back could move their storage
  // away from under the map.
  built->map = {layout.seed, built->displacements, built->entries};
  return built;
}

// Reads in binary mode, so line endings are not translated and the bytes can be compared exactly.
// A file that does not open records a test failure and reads as empty, and the calling test goes
// on.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(std::string_view data) {
  // `size` goes in as the room in `out`, the worst case for this input, and comes back as the
  // length written, which is why `out` is cut down afterwards. Empty input still gives a stream of
  // at least one byte.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The result points into `s`, so a temporary string passed here would leave it dangling.
Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

// Computes the policy's hash source without help from the build's generator. The 32-byte digest
// becomes 44 base64 characters, and EVP_EncodeBlock adds a NUL after them, so 45 of the 64 bytes
// are used and the string constructor knows where to stop.
std::string csp_hash_of(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

// --- Perfect hash -------------------------------------------------------------------------------

const std::vector<std::pair<std::string_view, int>> kFixture = {
    {"/index.html", 1},
    {"/assets/index-a1b2c3.js", 2},
    {"/assets/index-d4e5f6.css", 3},
    {"/Mango Vintage.otf", 4},
    {"/fonts/NotoColorEmoji.woff2", 5},
    {"/toast.html", 6},
    {"/a", 7},
    {"/b", 8},
};

TEST(PerfectHash, FindsEveryKeyWithItsValue) {
  const auto built = build_map(kFixture);
  ASSERT_EQ(built->map.size(), kFixture.size());
  for (const auto& [key, value] : kFixture) {
    const int* found = built->map.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value) << key;
  }
}

TEST(PerfectHash, AbsentKeysLandingOnAnOccupiedSlotAreNotFound) {
  const auto built = build_map(kFixture);
  const phf::Map<int>& map = built->map;
  // One slot per key, so every absent key hashes onto some present key's slot.
  for (std::string_view absent : {"/nope", "/index.htm", "/index.html/", "/INDEX.html", "index.html",
                                  "/Mango%20Vintage.otf", "/Mango Vintage.otf ", "", "/"}) {
    // Works out the slot by hand to show that it holds some other key. A nullptr from find can
    // then come only from comparing the keys, not from an empty slot.
    const std::size_t slot = phf::slot_of(absent, map.seed, map.displacements, map.size());
    ASSERT_LT(slot, map.size());
    EXPECT_NE(map.entries[slot].key, absent);
    EXPECT_EQ(map.find(absent), nullptr) << '"' << absent << '"';
  }
}

TEST(PerfectHash, EmptyMapFindsNothing) {
  // There is no slot to hash onto, so find has to answer without reading an entry, for the empty
  // key too.
  const phf::Map<int> map;
  EXPECT_EQ(map.find("/index.html"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);

  const phf::Layout layout = phf::build_layout({});
  EXPECT_TRUE(layout.displacements.empty());
  EXPECT_TRUE(layout.key_of_slot.empty());
}

TEST(PerfectHash, LayoutGivesEveryKeyItsOwnSlot) {
  // Many near-identical paths, as a bundler's hashed chunk names are.
  std::vector<std::string> storage;
  for (int i = 0; i < 3000; ++i) storage.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  // Adds the 95 printable ASCII characters as one-character differences, for 3095 keys together.
  for (char c = ' '; c <= '~'; ++c) storage.push_back(std::string("/x") + c);
  // The views are taken once `storage` is complete. Growing it moves the strings, and a short one
  // such as "/xa" may keep its characters inside the string object, so an earlier view would
  // dangle.
  std::vector<std::string_view> keys(storage.begin(), storage.end());

  const phf::Layout layout = phf::build_layout(keys);
  ASSERT_EQ(layout.key_of_slot.size(), keys.size());
  ASSERT_EQ(layout.displacements.size(), keys.size());
  std::vector<bool> seen(keys.size());
  // As many slots as keys, each holding a valid key not seen before, means that no key is left
  // out. slot_of must then lead from the key back to the same slot, since that is the way a lookup
  // goes.
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    const std::size_t key = layout.key_of_slot[slot];
    ASSERT_LT(key, keys.size());
    ASSERT_FALSE(seen[key]) << keys[key] << " in two slots";
    seen[key] = true;
    ASSERT_EQ(phf::slot_of(keys[key], layout.seed, layout.displacements, keys.size()), slot) << keys[key];
  }
}

TEST(PerfectHash, RepeatedKeyIsRejected) {
  // Equal keys get the same slot under every seed and displacement, so no layout can separate them
  // and the builder has to throw.
  const std::vector<std::string_view> keys = {"/a", "/b", "/a"};
  EXPECT_THROW(phf::build_layout(keys), std::invalid_argument);
}

// --- Provider over a fixture table --------------------------------------------------------------

struct Stored {
  std::string path;
  std::string bytes;
  // Says how `bytes` is to be read; nothing here compresses. A test that leaves the default must
  // pass a finished brotli stream, or a broken one on purpose.
  AssetEncoding encoding = AssetEncoding::brotli;
};

// A table over files stored as given; the fixture owns every byte the table points into.
struct FixtureTable {
  std::vector<Stored> stored;
  std::unique_ptr<BuiltMap<StoredAsset>> assets;
  std::unique_ptr<BuiltMap<CspHashes>> html;
  std::vector<std::string_view> global = {"'sha256-global1'", "'sha256-global2'"};
  // Backs the hash list of /index.html in the `html` map, so it has to live as long as that map.
  std::vector<std::string_view> index_own = {"'sha256-inline'"};

  // Hands out views of what the fixture holds, so the fixture must outlive the lookups made
  // through them.
  EmbeddedPageAssets table() const { return {assets->map, global, html->map}; }
};

std::unique_ptr<FixtureTable> make_fixture(std::vector<Stored> stored) {
  auto f = std::make_unique<FixtureTable>();
  f->stored = std::move(stored);
  std::vector<std::pair<std::string_view, StoredAsset>> pairs;
  // The views are taken from the fixture's own copy, which stays put on the heap, and not from the
  // parameter, which ends with this call.
  for (const auto& s : f->stored) pairs.emplace_back(s.path, StoredAsset{bytes_of(s.bytes), s.encoding});
  f->assets = build_map(pairs);
  // /toast.html is listed with no hashes of its own, which lets a test tell it from a page that is
  // not listed at all.
  f->html = build_map<CspHashes>({{"/index.html", f->index_own}, {"/toast.html", CspHashes{}}});
  return f;
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low eight bits of one generator result.
std::string random_bytes(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(AssetProvider, ReturnsEachFileAsTheBundleHadIt) {
  struct File {
    std::string path;
    std::string body;
    AssetEncoding encoding;
  };
  const std::vector<File> files = {
      {"/index.html", "<!doctype html><div id=\"root\"></div>", AssetEncoding::brotli},
      {"/empty.txt", "", AssetEncoding::brotli},
      {"/with nul.bin", std::string("a\0b\0\xff", 5), AssetEncoding::brotli},
      // Larger than the decoder's output chunk, and incompressible.
      {"/big.bin", random_bytes(300 * 1024), AssetEncoding::brotli},
      {"/big.woff2", random_bytes(300 * 1024), AssetEncoding::raw},
      {"/raw.png", std::string("\x89PNG\r\n\x1a\n\0", 9), AssetEncoding::raw},
  };
  std::vector<Stored> stored;
  // Only files marked brotli are compressed here; raw ones go into the table untouched. `stored`
  // keeps the order of `files`, which the pointer check below relies on.
  for (const auto& f : files)
    stored.push_back({f.path, f.encoding == AssetEncoding::brotli ? brotli(f.body) : f.body, f.encoding});
  const auto fixture = make_fixture(stored);
  const AssetProvider provider(fixture->table());

  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::optional<AssetBody> got = provider.get(files[i].path);
    ASSERT_TRUE(got.has_value()) << files[i].path;
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300 KB of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(got->text() == files[i].body) << files[i].path << " differs after the round trip";
    if (files[i].encoding == AssetEncoding::raw) {
      // Served from the compiled-in bytes themselves.
      EXPECT_EQ(got->bytes.data(), bytes_of(fixture->stored[i].bytes).data()) << files[i].path;
      EXPECT_EQ(got->owner, nullptr) << files[i].path;
    }
  }
  EXPECT_EQ(provider.get("/missing.html"), std::nullopt);
  // The lookup takes the path literally: a query string is part of the key and is not stripped.
  EXPECT_EQ(provider.get("/index.html?x=1"), std::nullopt);
}

TEST(AssetProvider, DecompressesEachFileOnceAndKeepsItAliveForItsHolders) {
  const std::string page = "<!doctype html>" + std::string(100 * 1024, 'p');
  auto fixture = make_fixture({{"/index.html", brotli(page)}});
  auto provider = std::make_unique<AssetProvider>(fixture->table());
  // Both bodies are held at the same time, so equal addresses mean one shared buffer and not
  // memory that was freed and used again.
  auto first = provider->get("/index.html");
  auto second = provider->get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.data(), second->bytes.data()) << "decompressed again for the second request";
  // A response still being read when the provider goes keeps its bytes.
  provider.reset();
  // The fixture is still alive but holds just the compressed form, so the page's text can come
  // only from what the body itself keeps alive.
  EXPECT_TRUE(first->text() == page);
}

TEST(AssetProvider, CorruptStoredStreamIsMissing) {
  // Each broken form fails differently: half a stream ends before the decoder is done, "junk" is
  // left over after a complete stream, the garbage does not decode, and zero bytes are no stream
  // at all. All of them must read as missing, never as partial content. "/good" shows that the
  // table itself works.
  const std::string good = brotli(std::string(10000, 'x') + "tail");
  const std::vector<Stored> stored = {
      {"/truncated", good.substr(0, good.size() / 2)},
      {"/trailing-garbage", good + "junk"},
      {"/garbage", "\xff\xff\xff\xff not brotli"},
      {"/empty-stream", ""},
      {"/good", good},
  };
  const auto fixture = make_fixture(stored);
  const AssetProvider provider(fixture->table());
  for (std::string_view path : {"/truncated", "/trailing-garbage", "/garbage", "/empty-stream"}) {
    EXPECT_FALSE(provider.get(path).has_value()) << path;
  }
  EXPECT_TRUE(provider.get("/good").has_value());
}

TEST(AssetProvider, CspHashesAreGlobalThenThePagesOwn) {
  const auto fixture = make_fixture({{"/index.html", brotli("x")}});
  const AssetProvider provider(fixture->table());
  using V = std::vector<std::string_view>;
  EXPECT_EQ(provider.csp_hashes("/index.html"), (V{"'sha256-global1'", "'sha256-global2'", "'sha256-inline'"}));
  // Neither this page nor the unknown one is stored as an asset in this fixture, so the hashes do
  // not depend on the file being there. A page without its own list still gets the global ones.
  EXPECT_EQ(provider.csp_hashes("/toast.html"), (V{"'sha256-global1'", "'sha256-global2'"}));
  EXPECT_EQ(provider.csp_hashes("/unknown.html"), (V{"'sha256-global1'", "'sha256-global2'"}));
}

// --- The generated table ------------------------------------------------------------------------

TEST(EmbeddedAssets, EveryBundleFileIsStoredExactly) {
  const fs::path dist = NIMBREL_TEST_DIST_DIR;
  const AssetProvider provider(embedded_page_assets());
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string writes forward slashes on every platform, so dist/fonts/a.woff2 is looked up
    // as "/fonts/a.woff2".
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const std::optional<AssetBody> got = provider.get(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_TRUE(got->text() == read_file(entry.path())) << path << " differs from the file on disk";
  }
  // Each file on disk was found above, so equal counts rule out extra entries in the table, such
  // as a file since removed from dist.
  EXPECT_EQ(provider.table().assets.size(), files);

  EXPECT_TRUE(provider.get("/Mango Vintage.otf").has_value());
  EXPECT_TRUE(provider.get("/index.html").has_value());
  EXPECT_EQ(provider.get("/nope"), std::nullopt);
  EXPECT_EQ(provider.get("index.html"), std::nullopt);
}

TEST(EmbeddedAssets, CompressedOnlyWhereBrotliShrinksTheFile) {
  const fs::path dist = NIMBREL_TEST_DIST_DIR;
  const EmbeddedPageAssets table = embedded_page_assets();
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const StoredAsset* stored = table.assets.find(path);
    ASSERT_NE(stored, nullptr) << path;
    // Other extensions, .otf among them, may be stored either way; for those only the size rule at
    // the end of the loop applies.
    const std::string ext = entry.path().extension().string();
    const std::uintmax_t size = entry.file_size();
    if (ext == ".woff2" || ext == ".png") {
      // Compressed already: stored and served as they are.
      EXPECT_EQ(stored->encoding, AssetEncoding::raw) << path;
    } else if ((ext == ".js" || ext == ".css" || ext == ".html") && size > 256) {
      // Tiny files may not shrink by the margin; every real bundle does.
      EXPECT_EQ(stored->encoding, AssetEncoding::brotli) << path;
    }
    // Brotli has to save at least a tenth, rounded down: a file of 1005 bytes may take up at most
    // 905. A raw file keeps its exact size.
    if (stored->encoding == AssetEncoding::brotli) EXPECT_LE(stored->bytes.size(), size - size / 10) << path;
    else EXPECT_EQ(stored->bytes.size(), size) << path;
  }
}

TEST(EmbeddedAssets, EveryPageHasAnEmptyHashList) {
  const fs::path dist = NIMBREL_TEST_DIST_DIR;
  const EmbeddedPageAssets table = embedded_page_assets();
  std::size_t pages = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    // Directories are not skipped here. Like any path that does not end in .html, they must have
    // no entry, which is different from a page's entry with an empty list.
    const CspHashes* own = table.html_csp_hashes.find(path);
    if (entry.path().extension() == ".html") {
      ++pages;
      ASSERT_NE(own, nullptr) << path;
      EXPECT_TRUE(own->empty()) << path;
    } else {
      EXPECT_EQ(own, nullptr) << path;
    }
  }
  // Rules out hash lists for pages that are not in dist.
  EXPECT_EQ(table.html_csp_hashes.size(), pages);
}

TEST(EmbeddedAssets, InjectedScriptsAndTheirHashesMatchTheSources) {
  // The order matters: index i picks the source, the script and the hash that are compared with
  // one another below.
  const std::string sources[] = {read_file(NIMBREL_TEST_IPC_SCRIPT), read_file(NIMBREL_TEST_LINK_SCRIPT)};
  const std::span<const InjectedScript> scripts = injected_scripts();
  const CspHashes hashes = embedded_page_assets().global_csp_hashes;
  ASSERT_EQ(scripts.size(), 2u);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(scripts[0].name, "ipc.js");
  EXPECT_EQ(scripts[1].name, "link_interception.js");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(scripts[i].source == sources[i]) << scripts[i].name << " differs from its source";
    // Eight characters for 'sha256- with its opening quote, 44 of base64 and one closing quote
    // make 53. A 32-byte digest leaves two bytes in its last group of three, hence the single =
    // before the quote.
    ASSERT_EQ(hashes[i].size(), 8 + 44 + 1) << hashes[i];
    EXPECT_TRUE(hashes[i].starts_with("'sha256-") && hashes[i].ends_with("='")) << hashes[i];
    EXPECT_EQ(hashes[i], csp_hash_of(sources[i]));
  }
}

TEST(EmbeddedAssets, DefaultIconIsTheRawIconFile) {
  const Icon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  const std::string file = read_file(NIMBREL_TEST_ICON_RGBA);
  // Four bytes for each of 32 × 32 pixels.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size()) == file);
}

}  // namespace
}  // namespace nimbrel
