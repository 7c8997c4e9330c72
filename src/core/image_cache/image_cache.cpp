/*
 * Turns an image URL into a data URL, keeping the downloaded bytes on disk. fetch_cached_image()
 * checks the URL, looks for a file named by the hash of its text, and otherwise calls the supplied
 * downloader and stores the body before replying. check_url() holds the scheme and host rules and
 * can also be applied to redirect targets through `base`. Failures travel as message text in a
 * Result, a variant or an optional.
 */
#include "core/image_cache/image_cache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/image_cache/sniff.h"
#include "core/util/http_status.h"

namespace nimbrel::image_cache {
namespace fs = std::filesystem;

bool blocked_ipv4(std::uint32_t a) {
  const unsigned first = a >> 24;
  return first == 127 || first == 0 || (a >> 16) == 0xA9FE;  // 127/8, 0/8, 169.254/16
}

// The first five groups must be zero both for the unspecified and loopback addresses and for the
// IPv4-mapped form.
bool blocked_ipv6(const std::array<std::uint16_t, 8>& a) {
  bool zero_prefix = true;
  for (int i = 0; i < 5; ++i) zero_prefix = zero_prefix && a[i] == 0;
  if (zero_prefix && a[5] == 0 && a[6] == 0 && (a[7] == 0 || a[7] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFFC0) == 0xFE80) return true;                                          // fe80::/10
  if (zero_prefix && a[5] == 0xFFFF)                                                   // ::ffff:a.b.c.d
    return blocked_ipv4((static_cast<std::uint32_t>(a[6]) << 16) | a[7]);
  return false;
}

bool blocked_host(const url::Host& host) {
  switch (host.kind) {
    case url::Host::Kind::ipv4: return blocked_ipv4(host.ipv4);
    case url::Host::Kind::ipv6: return blocked_ipv6(host.ipv6);
    case url::Host::Kind::domain: {
      // Names are blocked by their text as well as by what they resolve to (checked when connecting).
      std::string_view name = host.text;
      if (name.starts_with("127.") || name.starts_with("169.254.")) return true;
      // One trailing dot is dropped, so "localhost." is treated like "localhost".
      if (name.ends_with('.')) name.remove_suffix(1);
      return name == "localhost" || name.ends_with(".localhost");
    }
    default: return false;
  }
}

bool trusted(const url::Url& url, const std::optional<std::string>& trusted_host) {
  return trusted_host && url.host && (*trusted_host == url.host_key() || *trusted_host == url.host->text);
}

std::string blocked_host_text(std::string_view host) { return "blocked host: " + std::string(host); }

std::variant<url::Url, std::string> check_url(std::string_view text, const std::optional<std::string>& trusted_host,
                                              const url::Url* base) {
  auto parsed = url::parse(text, base);
  if (!parsed) return "invalid url: " + parsed.error;
  url::Url& u = *parsed.url;
  // Comes before the host test, which dereferences u.host and relies on http and https URLs having
  // one. A trusted host lifts only the host rule, not this one.
  if (u.scheme != "http" && u.scheme != "https") return "unsupported scheme: " + u.scheme;
  if (!trusted(u, trusted_host) && blocked_host(*u.host)) return blocked_host_text(u.host->text);
  // u is a reference into `parsed`, so a plain return would copy the URL.
  return std::move(u);
}

std::string http_status_text(long status) {
  const std::string_view phrase = http_reason_phrase(status);
  return "http " + std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

std::string too_large_text(std::uint64_t length, std::size_t cap) {
  return "image too large: " + std::to_string(length) + " bytes (max " + std::to_string(cap) + ")";
}

// Hashing gives a flat name of 64 characters, free of the slashes found in URLs. Two spellings of
// one address get two files.
std::string cache_file_name(std::string_view url_text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url_text.data()), url_text.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char b : digest) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  return name;
}

std::string data_url(std::string_view bytes) {
  const std::string_view type = sniff_media_type(bytes);
  std::string out;
  // 5 is the length of "data:" and 8 that of ";base64,". Base64 turns each started group of three
  // bytes into four characters, so 4 bytes need 8.
  out.reserve(5 + type.size() + 8 + 4 * ((bytes.size() + 2) / 3));
  out.append("data:").append(type).append(";base64,");
  const std::size_t head = out.size();
  out.resize(head + 4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock also writes a NUL after its output, which lands on the string's own
  // terminator; the returned length leaves it out.
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + head),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(head + static_cast<std::size_t>(written));
  return out;
}

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

Result read_file(const fs::path& path) {
  // Opening at the end makes tellg() report the size, so seekg(0) is needed before reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Result::failure(os_error(errno));
  const auto size = static_cast<std::size_t>(in.tellg());
  std::string bytes(size, '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return Result::failure(os_error(errno));
  return Result::success(std::move(bytes));
}

// Written under a name of its own and renamed, so that a reader never sees part of a file. The
// data reaches the disk before the rename: after a power loss the new name could otherwise point at
// an empty or cut file, which would be served from then on.
std::optional<std::string> write_file(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  // The thread hash and the counter keep simultaneous writers of one image apart. The temporary
  // file sits beside its target, so the rename stays within one folder.
  temp += ".part-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "-" +
          std::to_string(counter++);
  const auto fail = [&](int code) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return os_error(code);
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt write() before it stores anything, so the same piece is tried again;
    // a short write only advances `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may change errno.
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (::close(fd) != 0) return fail(errno);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return ec.message();
  }
  return std::nullopt;
}

}  // namespace

Result fetch_cached_image(const CacheEnv& env, std::string_view url_text,
                          const std::optional<std::string>& trusted_host, std::string_view subfolder, std::size_t cap) {
  if (url_text.empty()) return Result::failure("empty url");
  // Runs before the cache lookup, so a host that is refused now is not served from an earlier
  // download either.
  auto checked = check_url(url_text, trusted_host);
  if (auto* error = std::get_if<std::string>(&checked)) return Result::failure(std::move(*error));
  const url::Url& target = std::get<url::Url>(checked);

  if (!env.root) return Result::failure("unknown path");
  const fs::path folder = *env.root / subfolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Result::failure(ec.message());
  const fs::path file = folder / cache_file_name(url_text);

  // A file over the cap was not written by us: fetch it again.
  auto size = fs::file_size(file, ec);
  // On error file_size() returns the largest possible value, so ec must be tested before the
  // comparison. A file of exactly `cap` bytes is kept.
  if (!ec && size > cap) fs::remove(file, ec);
  if (fs::exists(file, ec)) {
    // The file holds the raw image, so the media type is worked out again on each hit. A read
    // error is returned and does not lead to a new download.
    auto cached = read_file(file);
    if (!cached.ok) return cached;
    return Result::success(data_url(cached.text));
  }

  auto body = env.download(target, trusted_host, cap);
  if (!body.ok) return body;
  // A failed write fails the whole call, even though the image has arrived.
  if (auto error = write_file(file, body.text)) return Result::failure(std::move(*error));
  return Result::success(data_url(body.text));
}

}  // namespace nimbrel::image_cache
