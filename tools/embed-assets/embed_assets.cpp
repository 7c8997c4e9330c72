// Build-time generator for the compiled-in pages. Compresses the files of the page bundle with
// Brotli where that pays (files Brotli cannot shrink by a useful margin, such as fonts and images
// that are compressed already, are stored as they are, so serving them costs no decompression),
// lays out a perfect hash over the paths and writes an assembler file that pulls the stored files
// and the icon in with .incbin (big files as C arrays compile far too slowly) plus a C++ file
// with the lookup tables, the injected scripts and their CSP hashes.
//
//   embed_assets --dist DIR --script FILE... --icon FILE --out DIR
//
// Outputs are rewritten only when their content changes, and compressed files are kept under the
// hash of their source, so a rebuild recompresses and reassembles only what changed.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "phf_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIconSide = 32;
constexpr std::size_t kIconBytes = kIconSide * kIconSide * 4;

struct Options {
  fs::path dist;
  std::vector<fs::path> scripts;
  fs::path icon;
  fs::path out;
};

struct Compression {
  int quality;
  BrotliEncoderMode mode;
};

struct Asset {
  std::string path;  // "/" + path relative to the bundle, exactly as on disk
  fs::path source;
  std::optional<Compression> compression;  // nothing: not worth trying
  fs::path blob;                           // the stored copy: "<name>.br" compressed, "<name>.raw" as it is
  bool compressed() const { return blob.extension() == ".br"; }
};

// Compression is kept only when it saves at least this share of the file.
constexpr std::size_t kWorthwhileDivisor = 10;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) fail("cannot read " + file.string());
  return data;
}

// Writes through a temporary file and a rename, so an interrupted build never leaves half a file
// that a later build would trust.
void write_file(const fs::path& file, std::string_view data) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

void write_if_changed(const fs::path& file, std::string_view data) {
  std::error_code ec;
  if (fs::is_regular_file(file, ec) && read_file(file) == data) return;
  write_file(file, data);
}

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    fail("SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The CSP source that allows exactly this script: 'sha256-<standard Base64 of the digest>'.
std::string csp_hash(std::string_view script) {
  const std::string digest = sha256(script);
  std::string base64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                      reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(digest.size()));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::string lower_extension(std::string_view path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Quality 11 wins a few percent on text but costs seconds per megabyte. Data that is compressed
// already is not worth trying: Brotli wins nothing on it, and on the ~10 MB emoji font it would
// take minutes.
std::optional<Compression> compression_for(std::string_view path, std::uintmax_t size) {
  static const std::set<std::string, std::less<>> kAlreadyCompressed = {".woff2", ".woff", ".png",  ".jpg", ".jpeg",
                                                                        ".gif",   ".webp", ".avif", ".gz",  ".br",
                                                                        ".zip",   ".mp3",  ".mp4",  ".ogg", ".webm"};
  static const std::set<std::string, std::less<>> kText = {".html", ".htm", ".js",   ".mjs",        ".cjs",
                                                           ".css",  ".svg", ".json", ".map",        ".txt",
                                                           ".xml",  ".md",  ".csv",  ".webmanifest"};
  static const std::set<std::string, std::less<>> kFonts = {".otf", ".ttf"};
  constexpr std::uintmax_t kLarge = 1u << 20;
  constexpr std::uintmax_t kLargeText = 8u << 20;

  const std::string ext = lower_extension(path);
  if (kAlreadyCompressed.contains(ext)) return std::nullopt;
  if (kText.contains(ext) && size <= kLargeText) return Compression{11, BROTLI_MODE_TEXT};
  if (size > kLarge) return Compression{5, BROTLI_MODE_GENERIC};
  if (kFonts.contains(ext)) return Compression{11, BROTLI_MODE_FONT};
  return Compression{11, BROTLI_MODE_GENERIC};
}

bool worth_keeping(std::size_t compressed, std::size_t original) {
  return compressed <= original - original / kWorthwhileDivisor;
}

std::string compress(std::string_view data, Compression c) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) fail("file too large to compress");
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(c.quality, BROTLI_DEFAULT_WINDOW, c.mode, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<Asset> list_assets(const fs::path& dist) {
  if (!fs::is_directory(dist)) fail("no page bundle at " + dist.string());
  std::vector<Asset> assets;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset asset;
    asset.path = "/" + fs::relative(entry.path(), dist).generic_string();
    asset.source = entry.path();
    assets.push_back(std::move(asset));
  }
  if (assets.empty()) fail("the page bundle at " + dist.string() + " is empty");
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  return assets;
}

// Names each stored file after what went into it and how it was stored, so an unchanged source
// is never recompressed and a changed one gets a new name that also changes the assembler file.
void store_assets(std::vector<Asset>& assets, const fs::path& blob_dir) {
  fs::create_directories(blob_dir);
  std::vector<std::size_t> pending;
  std::set<std::string> queued;  // files with the same bytes share one blob: write it once
  for (std::size_t i = 0; i < assets.size(); ++i) {
    Asset& a = assets[i];
    const std::string source = read_file(a.source);
    a.compression = compression_for(a.path, source.size());
    std::string stem = hex(sha256(source));
    if (a.compression) {
      stem +=
          "-q" + std::to_string(a.compression->quality) + "-m" + std::to_string(static_cast<int>(a.compression->mode));
    }
    // A file that was tried once and did not shrink enough was stored raw under the same stem.
    a.blob = blob_dir / (stem + (a.compression ? ".br" : ".raw"));
    if (a.compression && !fs::exists(a.blob) && fs::exists(blob_dir / (stem + ".raw")))
      a.blob = blob_dir / (stem + ".raw");
    if (!fs::exists(a.blob) && queued.insert(stem).second) pending.push_back(i);
  }

  std::atomic<std::size_t> next{0};
  std::mutex error_lock;
  std::exception_ptr error;
  auto worker = [&] {
    for (std::size_t k = next++; k < pending.size(); k = next++) {
      try {
        const Asset& a = assets[pending[k]];
        const std::string source = read_file(a.source);
        if (!a.compression) {
          write_file(a.blob, source);
          continue;
        }
        const std::string packed = compress(source, *a.compression);
        if (worth_keeping(packed.size(), source.size())) write_file(a.blob, packed);
        else write_file(fs::path(a.blob).replace_extension(".raw"), source);
      } catch (...) {
        std::lock_guard lock(error_lock);
        if (!error) error = std::current_exception();
      }
    }
  };
  const std::size_t threads = std::min<std::size_t>(pending.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  pool.clear();
  if (error) std::rethrow_exception(error);

  // What the workers decided, for every asset sharing the blob too.
  for (Asset& a : assets) {
    if (a.compressed() && !fs::exists(a.blob)) a.blob.replace_extension(".raw");
    if (!fs::exists(a.blob)) fail("no stored copy of " + a.path);
  }

  std::set<fs::path> kept;
  for (const Asset& a : assets) kept.insert(a.blob);
  for (const fs::directory_entry& entry : fs::directory_iterator(blob_dir)) {
    if (!kept.contains(entry.path())) fs::remove(entry.path());
  }
}

// A C++ string literal that holds `bytes` exactly: quotes, backslashes and newlines get their
// escapes, and anything but plain letters, digits and punctuation a three-digit octal one, so no
// input can end the literal early.
std::string cpp_literal(std::string_view bytes) {
  static constexpr std::string_view kPlain = " !#$%&'()*+,-./:;<=>?@[]^_`{|}~";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || kPlain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

std::string string_view_of(std::string_view bytes) {
  return "std::string_view{" + cpp_literal(bytes) + ", " + std::to_string(bytes.size()) + "}";
}

// A long text as adjacent literals, one per source line, so the generated file stays readable.
std::string multiline_string_view_of(std::string_view text) {
  std::string out = "std::string_view{\n";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += "    " + cpp_literal(text.substr(start, end - start)) + "\n";
    start = end;
  }
  if (text.empty()) out += "    \"\"\n";
  return out + "    , " + std::to_string(text.size()) + "}";
}

std::string assembler_string(const fs::path& file) {
  std::string out = "\"";
  for (char c : fs::absolute(file).string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void emit_blob(std::ostringstream& s, const std::string& symbol, const fs::path& file, const std::string& comment) {
  s << "\n/* " << comment << " */\n"
    << "  .balign 16\n"
    << "  .globl " << symbol << "\n"
    << "  .hidden " << symbol << "\n"
    << "  .type " << symbol << ", %object\n"
    << symbol << ":\n"
    << "  .incbin " << assembler_string(file) << "\n"
    << symbol << "_end:\n"
    << "  .size " << symbol << ", " << symbol << "_end - " << symbol << "\n"
    << "  .balign 8\n"
    << "  .globl " << symbol << "_size\n"
    << "  .hidden " << symbol << "_size\n"
    << "  .type " << symbol << "_size, %object\n"
    << symbol << "_size:\n"
    << "  .quad " << symbol << "_end - " << symbol << "\n"
    << "  .size " << symbol << "_size, 8\n";
}

std::string asset_symbol(std::size_t i) { return "nimbrel_asset_" + std::to_string(i); }

std::string assembler_file(const std::vector<Asset>& assets, const fs::path& icon, const std::string& icon_bytes) {
  std::ostringstream s;
  s << "/* Generated by embed_assets; do not edit. */\n"
    << "  .section .rodata.nimbrel_assets, \"a\", %progbits\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    emit_blob(s, asset_symbol(i), assets[i].blob, "asset " + std::to_string(i));
  }
  // The hash makes this file change with the icon, which is what reassembles it.
  emit_blob(s, "nimbrel_icon_rgba", icon, "icon, sha256 " + hex(sha256(icon_bytes)));
  s << "\n  .section .note.GNU-stack, \"\", %progbits\n";
  return s.str();
}

std::string displacement_list(const std::vector<std::uint32_t>& displacements) {
  std::string out;
  for (std::size_t i = 0; i < displacements.size(); ++i) {
    out += (i % 12 == 0 ? "\n    " : " ") + std::to_string(displacements[i]) + "u,";
  }
  return out;
}

std::string span_or_empty(const std::string& array_name, bool empty) { return empty ? "{}" : array_name; }

std::string cpp_file(const std::vector<Asset>& assets, const std::vector<fs::path>& scripts,
                     const std::vector<std::string>& script_sources) {
  std::vector<std::string_view> asset_paths;
  std::vector<std::size_t> html;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    asset_paths.push_back(assets[i].path);
    if (lower_extension(assets[i].path) == ".html") html.push_back(i);
  }
  std::vector<std::string_view> html_paths;
  for (std::size_t i : html) html_paths.push_back(assets[i].path);
  const nimbrel::phf::Layout asset_layout = nimbrel::phf::build_layout(asset_paths);
  const nimbrel::phf::Layout html_layout = nimbrel::phf::build_layout(html_paths);

  std::ostringstream s;
  s << "// Generated by embed_assets from the page bundle, the injected scripts and the icon; do not edit.\n"
    << "#include <cstdint>\n#include <string_view>\n\n"
    << "#include \"core/assets/embedded_assets.h\"\n"
    << "#include \"core/config/app_context.h\"\n\n"
    << "extern \"C\" {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    s << "extern const unsigned char " << asset_symbol(i) << "[];\n"
      << "extern const std::uint64_t " << asset_symbol(i) << "_size;\n";
  }
  s << "extern const unsigned char nimbrel_icon_rgba[];\n"
    << "extern const std::uint64_t nimbrel_icon_rgba_size;\n"
    << "}\n\n"
    << "namespace nimbrel {\nnamespace {\n\n";

  s << "constexpr std::uint32_t kAssetDisplacements[] = {" << displacement_list(asset_layout.displacements) << "\n};\n";
  if (!html.empty()) {
    s << "constexpr std::uint32_t kHtmlDisplacements[] = {" << displacement_list(html_layout.displacements) << "\n};\n";
    s << "constexpr phf::Map<CspHashes>::Entry kHtmlEntries[] = {\n";
    for (std::size_t key : html_layout.key_of_slot) {
      s << "    {" << string_view_of(html_paths[key]) << ", CspHashes{}},\n";
    }
    s << "};\n";
  }
  if (!scripts.empty()) {
    s << "\nconstexpr std::string_view kGlobalCspHashes[] = {\n";
    for (const std::string& source : script_sources) s << "    \"" << csp_hash(source) << "\",\n";
    s << "};\n";
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      s << "\nconstexpr std::string_view kScript" << i << " = " << multiline_string_view_of(script_sources[i]) << ";\n";
    }
    s << "\nconstexpr InjectedScript kInjectedScripts[] = {\n";
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      s << "    {" << string_view_of(scripts[i].filename().string()) << ", kScript" << i << "},\n";
    }
    s << "};\n";
  }
  s << "\n}  // namespace\n\n";

  s << "EmbeddedPageAssets embedded_page_assets() {\n"
    << "  // Built on first use: the sizes come from the assembler file, so they are not constants here.\n"
    << "  static const phf::Map<StoredAsset>::Entry assets[] = {\n";
  for (std::size_t slot = 0; slot < asset_layout.key_of_slot.size(); ++slot) {
    const std::size_t i = asset_layout.key_of_slot[slot];
    s << "      {" << string_view_of(assets[i].path) << ", StoredAsset{Bytes{" << asset_symbol(i) << ", "
      << asset_symbol(i) << "_size}, AssetEncoding::" << (assets[i].compressed() ? "brotli" : "raw") << "}},\n";
  }
  s << "  };\n"
    << "  EmbeddedPageAssets table;\n"
    << "  table.assets = {" << asset_layout.seed << "u, kAssetDisplacements, assets};\n"
    << "  table.global_csp_hashes = " << span_or_empty("kGlobalCspHashes", scripts.empty()) << ";\n";
  if (!html.empty()) {
    s << "  table.html_csp_hashes = {" << html_layout.seed << "u, kHtmlDisplacements, kHtmlEntries};\n";
  }
  s << "  return table;\n}\n\n"
    << "std::span<const InjectedScript> injected_scripts() { return "
    << span_or_empty("kInjectedScripts", scripts.empty()) << "; }\n\n"
    << "Icon default_window_icon() {\n"
    << "  return Icon{" << kIconSide << ", " << kIconSide << ", Bytes{nimbrel_icon_rgba, nimbrel_icon_rgba_size}};\n"
    << "}\n\n"
    << "}  // namespace nimbrel\n";
  return s.str();
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) fail("missing value after " + std::string(flag));
    const fs::path value = argv[++i];
    if (flag == "--dist") {
      o.dist = value;
    } else if (flag == "--script") {
      o.scripts.push_back(value);
    } else if (flag == "--icon") {
      o.icon = value;
    } else if (flag == "--out") {
      o.out = value;
    } else {
      fail("unknown option " + std::string(flag));
    }
  }
  if (o.dist.empty() || o.icon.empty() || o.out.empty()) {
    fail("usage: embed_assets --dist DIR [--script FILE]... --icon FILE --out DIR");
  }
  return o;
}

void run(const Options& o) {
  std::vector<Asset> assets = list_assets(o.dist);
  const std::string icon = read_file(o.icon);
  if (icon.size() != kIconBytes) {
    fail(o.icon.string() + " has " + std::to_string(icon.size()) + " bytes, expected " + std::to_string(kIconBytes) +
         " (32 x 32 RGBA)");
  }
  std::vector<std::string> script_sources;
  for (const fs::path& script : o.scripts) script_sources.push_back(read_file(script));

  fs::create_directories(o.out);
  store_assets(assets, o.out / "blobs");
  write_if_changed(o.out / "embedded_assets.S", assembler_file(assets, o.icon, icon));
  write_if_changed(o.out / "embedded_assets.cpp", cpp_file(assets, o.scripts, script_sources));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_options(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
