// Update packages for tests: ZIP archives made in memory and minisign keys made at test time.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

#include "core/updater/minisign.h"
#include "core/util/base64.h"

namespace nimbrel::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool link = false;  // a symbolic link to `content`
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
    mode_t mode = e.link ? (S_IFLNK | 0777) : (S_IFREG | 0755);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

struct TestKey {
  minisign::PublicKey pub;
  minisign::SecretKey sec;
  std::string pub_base64() const { return base64_encode(minisign::public_key_file(pub)); }
  // Base64 of a signature file over `data`.
  std::string sign_base64(const std::string& data, bool prehashed = true,
                          std::string comment = "nimbrel 0.3.14 linux-x86_64") const {
    return base64_encode(
        minisign::signature_file(minisign::sign(data, sec, comment, prehashed), "signature from a test key"));
  }
};

inline TestKey make_test_key() {
  auto [pub, sec] = minisign::generate_key_pair();
  return {pub, sec};
}

}  // namespace nimbrel::testing
