/*
 * Checks a package's signature and signed version, tells its kind from its leading bytes, and
 * works out which program to start. verify_signature returns the trusted comment, which is the
 * input for check_signed_version; the functions do not call each other for this, so the caller
 * must run both before using installer_from_package. Nothing is kept between calls, and rejected
 * input is reported as UpdateError.
 */
#include <sys/stat.h>
#include <memory>

#include <zip.h>

#include "core/updater/minisign.h"
#include "core/updater/updater.h"

namespace nimbrel::updater {

std::string verify_signature(std::string_view data, std::string_view pubkey_base64, std::string_view signature_base64) {
  auto key_text = minisign::decode_base64(pubkey_base64);
  if (!key_text) throw UpdateError("The configured public key could not be decoded as Base64");
  auto sig_text = minisign::decode_base64(signature_base64);
  if (!sig_text)
    throw UpdateError(
        "The signature could not be decoded as Base64; it must be the contents of the package's .sig file");
  // Both texts are Base64 twice over: the outer layer is gone by now, and the parsers decode the
  // inner lines. Their runtime_error is rethrown as UpdateError so that callers handle one type.
  try {
    auto signature = minisign::parse_signature(*sig_text);
    minisign::verify(data, minisign::parse_public_key(*key_text), signature);
    return std::move(signature.trusted_comment);
  } catch (const std::runtime_error& e) {
    throw UpdateError(e.what());
  }
}

void check_signed_version(std::string_view trusted_comment, std::string_view version) {
  // The second word: between the first space and the next one (or the end).
  const std::size_t start = trusted_comment.find(' ');
  // For "app 1.2.0 linux" the spaces are at 3 and 9, so this takes 5 characters from 4: "1.2.0".
  // Without a second space the count becomes huge and substr stops at the end.
  const std::string_view signed_version =
      start == std::string_view::npos
          ? std::string_view()
          : trusted_comment.substr(start + 1, trusted_comment.find(' ', start + 1) - start - 1);
  // The match is by exact text, so "1.2" does not pass for "1.2.0".
  if (signed_version.empty() || signed_version != version)
    throw UpdateError("The package is not signed as version " + std::string(version));
}

PackageKind detect_package_kind(std::string_view b) {
  // Past the end this gives 0x100, which no byte can equal, so short input fails the comparisons
  // below without length checks.
  auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  if (b.starts_with("PK") && ((at(2) == 3 && at(3) == 4) || (at(2) == 5 && at(3) == 6) || (at(2) == 7 && at(3) == 8)))
    return PackageKind::zip;
  // The literal is split because "\x7fE" would take the E as a further hex digit.
  if (b.starts_with("\x7f"
                    "ELF"))
    return PackageKind::elf;
  if (b.starts_with("#!")) return PackageKind::script;
  if (b.starts_with("MZ")) return PackageKind::nsis;
  if (b.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return PackageKind::msi;
  return PackageKind::unknown;
}

namespace {

const char* const kInvalidFormat = "invalid updater binary format";

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != name.npos || name.find('\0') != name.npos) return true;
  if (name.size() > 1 && name[1] == ':') return true;  // a drive letter
  std::size_t start = 0;
  // Compares whole segments: "a/../b" is refused, "a..b" is not.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (name.substr(start, slash - start) == "..") return true;
    if (slash == name.npos) break;
    start = slash + 1;
  }
  return false;
}

Installer from_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller, so bytes must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) throw UpdateError(kInvalidFormat);
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // The archive takes over the source only when opening succeeds; on failure it must be freed
    // here.
    zip_source_free(source);
    throw UpdateError("the update archive could not be read");
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::optional<Installer> found;
  std::size_t total = 0;
  // The loop goes on after a program is found, so that the name, link and size rules cover the
  // later entries too.
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      throw UpdateError("the update archive could not be read");
    std::string_view name = st.name;
    if (unsafe_name(name)) throw UpdateError("the update archive holds an unsafe path: " + std::string(name));
    zip_uint8_t opsys;
    zip_uint32_t attributes;
    // Unix archives keep the file mode in the upper 16 bits. The && order matters: opsys and
    // attributes are set only when the call succeeds.
    if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
      throw UpdateError("the update archive holds a link: " + std::string(name));
    // Testing the single size first keeps the sum from wrapping. Skipped entries count towards the
    // total as well.
    if (st.size > kMaxPackageBytes || (total += st.size) > kMaxPackageBytes)
      throw UpdateError("the update archive unpacks to more than 256 MiB");
    if (name.ends_with('/') || name.find('/') != name.npos || found) continue;  // only the root's files
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) throw UpdateError("the update archive could not be read");
    std::string content(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t got = content.empty() ? 0 : zip_fread(file.get(), content.data(), content.size());
    char extra;
    // The stated size is not taken on trust: one more read must return 0, so extra data or a read
    // error rejects the archive.
    if (got != static_cast<zip_int64_t>(content.size()) || zip_fread(file.get(), &extra, 1) != 0)
      throw UpdateError("the update archive could not be read");
    PackageKind kind = detect_package_kind(content);
    // Other root files, such as a text file, are passed over; the first ELF or script in archive
    // order wins.
    if (kind == PackageKind::elf || kind == PackageKind::script)
      found = Installer{std::string(name), std::move(content)};
  }
  if (!found) throw UpdateError(kInvalidFormat);
  return *found;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

Installer installer_from_package(std::string_view bytes) {
  switch (detect_package_kind(bytes)) {
    case PackageKind::elf:
    case PackageKind::script: return {"installer", std::string(bytes)};
    case PackageKind::zip: return from_zip(bytes);
    default: throw UpdateError(kInvalidFormat);
  }
}

WindowsCommand windows_install_command(PackageKind kind, std::string_view installer_path,
                                       std::optional<std::string_view> system_root) {
  if (kind == PackageKind::nsis) return {std::string(installer_path), {"/P", "/R", "/UPDATE"}};
  if (kind == PackageKind::msi) {
    // With a system root of "C:\Windows" this gives "C:\Windows\System32\msiexec.exe"; without one
    // the bare name leaves the search to the system.
    std::string msiexec = system_root ? std::string(*system_root) + "\\System32\\msiexec.exe" : "msiexec.exe";
    return {msiexec, {"/i", quoted(installer_path), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}};
  }
  throw UpdateError(kInvalidFormat);
}

}  // namespace nimbrel::updater
