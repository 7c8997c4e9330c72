#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/updater/minisign.h"
#include "core/updater/updater.h"
#include "core/util/base64.h"
#include "temp_dir.h"
#include "updater_test_support.h"

namespace nimbrel {
namespace {

using updater::PackageKind;
using updater::UpdateError;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

TEST(UpdaterVersions, NewerOnlyWhenStrictlyGreater) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"0.3.14", "0.3.13", true},
      {"0.3.13", "0.3.13", false},
      {"0.3.12", "0.3.13", false},
      {"0.10.0", "0.9.9", true},  // numbers, not text
      {"1.0.0", "0.99.99", true},
      {"0.3.14-beta.1", "0.3.13", true},
      {"0.3.13-rc.1", "0.3.13", false},  // a pre-release ranks below its release
      {"0.3.13", "0.3.13-rc.1", true},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},    // numeric identifiers numerically
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // alphanumeric above numeric
      {"1.0.0-alpha.1", "1.0.0-alpha", true},       // the longer list above its prefix
      {"0.3.13+build.5", "0.3.13", true},           // build metadata counts last
      {"0.3.13+build.5", "0.3.13+build.5", false},
      {"0.3.13+build.10", "0.3.13+build.9", true},
      {"0.3.13+build.5", "0.3.14", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
  EXPECT_NE(error_of([] { updater::is_newer("0.3", "0.3.13"); }), "");
}

TEST(UpdaterManifest, ReadsTheKeysAndNamesWhatIsWrong) {
  auto m = updater::parse_manifest(
      R"({"version":"0.3.14","notes":"Fixes","pub_date":"2026-12-01T10:00:00.123+01:00","extra":1,
          "platforms":{"linux-x86_64":{"url":"https://u/p","signature":"c2ln"}}})");
  EXPECT_EQ(m.version, "0.3.14");
  EXPECT_EQ(m.notes, "Fixes");
  EXPECT_EQ(m.platforms.at("linux-x86_64").url, "https://u/p");
  EXPECT_FALSE(updater::parse_manifest(R"({"version":"1.0.0","url":"https://u","signature":"s"})").notes);

  struct Case {
    const char* json;
    const char* error;  // the start of the text
  };
  const Case cases[] = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://u"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"u","signature":"s"})",
       "invalid value for `pub_date`: invalid format"},
      {R"({"version":"1.0.0","pub_date":"2026-02-30T00:00:00Z","url":"u","signature":"s"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"version":"1.0.0","pub_date":"2026-02-03T00:00","url":"u","signature":"s"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"version":"1.0.0","pub_date":"2026-02-03T00:00:00","url":"u","signature":"s"})",
       "invalid value for `pub_date`: premature end of input"},
      {R"({"url":"u","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0","url":"u","signature":"s"})", "invalid semantic version"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})", "missing field `signature`"},
      {R"({"version":1})", "invalid type for `version`"},
      {"not json", "the release JSON could not be parsed"},
  };
  for (const auto& c : cases) {
    std::string error = error_of([&] { updater::parse_manifest(c.json); });
    EXPECT_TRUE(error.starts_with(c.error)) << c.json << " gave: " << error;
  }
}

TEST(UpdaterPlatforms, TriesTheKeysInOrderAndNamesThemWhenNoneIsThere) {
  EXPECT_EQ(updater::own_platform_keys(), std::vector<std::string>{"linux-x86_64"});
  auto windows = updater::platform_keys("windows", "x86_64", "nsis");
  EXPECT_EQ(windows, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));

  auto both = updater::parse_manifest(R"({"version":"1.0.0","platforms":{
      "windows-x86_64":{"url":"https://plain","signature":"s"},
      "windows-x86_64-nsis":{"url":"https://nsis","signature":"s"}}})");
  EXPECT_EQ(updater::find_platform(both, windows).url, "https://nsis");
  EXPECT_EQ(error_of([&] { updater::find_platform(both, updater::own_platform_keys()); }),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  auto linux_only = updater::parse_manifest(
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://l","signature":"s"}}})");
  EXPECT_EQ(error_of([&] { updater::find_platform(linux_only, windows); }),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
  auto everywhere = updater::parse_manifest(R"({"version":"1.0.0","url":"https://all","signature":"s"})");
  EXPECT_EQ(updater::find_platform(everywhere, windows).url, "https://all");
}

TEST(UpdaterPackages, KindFromTheFirstBytes) {
  struct Case {
    std::string bytes;
    PackageKind kind;
  };
  const Case cases[] = {
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       PackageKind::elf},
      {"#!/bin/sh\nexit 0\n", PackageKind::script},
      {std::string("PK\x03\x04", 4), PackageKind::zip},
      {std::string("PK\x05\x06", 4), PackageKind::zip},
      {std::string("PK\x07\x08", 4), PackageKind::zip},
      {std::string("PK\x01\x02", 4), PackageKind::unknown},
      {"MZ\x90", PackageKind::nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PackageKind::msi},
      {"hello", PackageKind::unknown},
      {"", PackageKind::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::detect_package_kind(c.bytes), c.kind) << c.bytes;
}

TEST(UpdaterPackages, TakesTheProgramAtTheRootOfASafeArchive) {
  using testing::make_zip;
  const std::string script = "#!/bin/sh\necho installed\n";
  auto found = updater::installer_from_package(
      make_zip({{"readme.txt", "hi"}, {"lib/", ""}, {"lib/x.so", "x"}, {"install.sh", script}}));
  EXPECT_EQ(found.name, "install.sh");
  EXPECT_EQ(found.bytes, script);
  EXPECT_EQ(updater::installer_from_package(script).bytes, script);

  struct Case {
    const char* what;
    std::string package;
    const char* error;
  };
  const Case cases[] = {
      {"a parent step", make_zip({{"install.sh", script}, {"../evil", "x"}}),
       "the update archive holds an unsafe path: ../evil"},
      {"a deep parent step", make_zip({{"a/../../evil", "x"}, {"install.sh", script}}),
       "the update archive holds an unsafe path: a/../../evil"},
      {"an absolute path", make_zip({{"/etc/evil", "x"}, {"install.sh", script}}),
       "the update archive holds an unsafe path: /etc/evil"},
      {"a link", make_zip({{"install.sh", script}, {"link", "/etc/passwd", true}}),
       "the update archive holds a link: link"},
      {"no program at the root", make_zip({{"sub/install.sh", script}, {"notes.txt", "x"}}),
       "invalid updater binary format"},
      {"a Windows installer", "MZ\x90\x00", "invalid updater binary format"},
      {"a Windows Installer package", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "invalid updater binary format"},
      {"junk", "junk", "invalid updater binary format"},
      {"a broken archive", std::string("PK\x03\x04 broken", 11), "the update archive could not be read"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { updater::installer_from_package(c.package); }), c.error) << c.what;
}

TEST(UpdaterWindowsCommands, PassiveUpdateWithoutOurArguments) {
  using Args = std::vector<std::string>;
  auto nsis = updater::windows_install_command(PackageKind::nsis, "C:\\T\\Nimbrel-0.3.14-installer.exe", "C:\\Windows");
  EXPECT_EQ(nsis.program, "C:\\T\\Nimbrel-0.3.14-installer.exe");
  EXPECT_EQ(nsis.args, (Args{"/P", "/R", "/UPDATE"}));
  auto msi = updater::windows_install_command(PackageKind::msi, "C:\\T\\N.msi", "C:\\Windows");
  EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi.args, (Args{"/i", "\"C:\\T\\N.msi\"", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}));
  EXPECT_EQ(updater::windows_install_command(PackageKind::msi, "N.msi", std::nullopt).program, "msiexec.exe");
  EXPECT_EQ(error_of([] { updater::windows_install_command(PackageKind::elf, "x", std::nullopt); }),
            "invalid updater binary format");
}

TEST(UpdaterSignatures, VerifierTexts) {
  auto key = testing::make_test_key();
  auto other = testing::make_test_key();
  const std::string data = "#!/bin/sh\nexit 0\n";
  auto good = [&](bool prehashed) { return minisign::sign(data, key.sec, "timestamp:1", prehashed); };
  auto text = [](const minisign::Signature& s) { return base64_encode(minisign::signature_file(s, "c")); };
  auto edited_comment = good(true);
  edited_comment.trusted_comment = "timestamp:2";
  std::string changed = data;
  changed[3] ^= 1;

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"pre-hashed", data, text(good(true)), ""},
      {"plain", data, text(good(false)), ""},
      {"Base64 wrapped over lines", data,
       [&] {
         std::string t = text(good(true));
         for (std::size_t at = 76; at < t.size(); at += 77) t.insert(at, "\n");
         return t + "\n";
       }(),
       ""},
      {"one changed byte", changed, text(good(true)), "The signature verification failed"},
      {"one changed byte, plain", changed, text(good(false)), "The signature verification failed"},
      {"another key", data, other.sign_base64(data),
       "The signature was created with a different key than the one provided"},
      {"edited trusted comment", data, text(edited_comment), "The trusted comment's signature verification failed"},
      {"not Base64", data, "not base64!",
       "The signature could not be decoded as Base64; it must be the contents of the package's .sig file"},
      {"Base64 of no signature file", data, base64_encode("hello"), "invalid signature file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { updater::verify_signature(c.data, key.pub_base64(), c.signature); }), c.error) << c.what;
}

TEST(UpdaterSignatures, TheSignedCommentNamesTheVersion) {
  auto key = testing::make_test_key();
  const std::string comment = "nimbrel 0.3.14 linux-x86_64";
  EXPECT_EQ(updater::verify_signature("data", key.pub_base64(), key.sign_base64("data", true, comment)), comment);

  struct Case {
    const char* comment;
    const char* version;
    bool accepted;
  };
  const Case cases[] = {
      {"nimbrel 0.3.14 linux-x86_64", "0.3.14", true},
      {"nimbrel 0.3.14", "0.3.14", true},
      {"nimbrel 0.3.14-rc.1+build.5 linux-x86_64", "0.3.14-rc.1+build.5", true},
      {"nimbrel 0.3.2 linux-x86_64", "0.3.14", false},
      {"nimbrel 0.3.14-rc.1 linux-x86_64", "0.3.14", false},
      {"nimbrel 0.3.14 linux-x86_64", "0.3.1", false},
      {"nimbrel  0.3.14", "0.3.14", false},
      {"0.3.14", "0.3.14", false},
      {"timestamp:1\tfile:nimbrel-0.3.14.zip", "0.3.14", false},
      {"", "0.3.14", false},
  };
  for (const auto& c : cases) {
    std::string error = error_of([&] { updater::check_signed_version(c.comment, c.version); });
    EXPECT_EQ(error, c.accepted ? "" : "The package is not signed as version " + std::string(c.version))
        << c.comment << " / " << c.version;
  }
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Debian's minisign and our formats agree both ways.
TEST(UpdaterSignatures, MinisignCrossCheck) {
  testing::TempDir dir;
  auto key = testing::make_test_key();
  spit(dir.path("k.pub"), minisign::public_key_file(key.pub));
  spit(dir.path("k.key"), minisign::secret_key_file(key.sec));
  const std::string data = "package bytes\n";
  spit(dir.path("p"), data);
  auto run = [&](const std::string& args) {
    return std::system(
        ("cd '" + dir.path().string() + "' && minisign " + args + " </dev/null >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0) << "minisign is missing: tools/install-deps --test";
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    // Ours, checked by minisign.
    spit(dir.path("p.ours"), minisign::signature_file(minisign::sign(data, key.sec, "ours", prehashed), "c"));
    EXPECT_EQ(run("-V -p k.pub -m p -x p.ours"), 0);
    // Minisign's, with our secret key file, checked by ours.
    ASSERT_EQ(run(std::string("-S -s k.key -m p -x p.theirs -t theirs") + (prehashed ? "" : " -l")), 0);
    std::string theirs = slurp(dir.path("p.theirs"));
    EXPECT_EQ(minisign::parse_signature(theirs).prehashed, prehashed);
    EXPECT_EQ(error_of([&] { updater::verify_signature(data, key.pub_base64(), base64_encode(theirs)); }), "");
    EXPECT_NE(error_of([&] { updater::verify_signature(data + "x", key.pub_base64(), base64_encode(theirs)); }), "");
  }
  // A key pair minisign made works with our reader.
  ASSERT_EQ(run("-G -W -p m.pub -s m.key"), 0);
  auto sig = minisign::sign(data, minisign::parse_secret_key(slurp(dir.path("m.key"))), "ours", true);
  spit(dir.path("p.m"), minisign::signature_file(sig, "c"));
  EXPECT_EQ(run("-V -p m.pub -m p -x p.m"), 0);
}

// Our signer's keys and signatures as minisign reads them, and its refusal to overwrite a key.
TEST(UpdaterSignatures, SignerToolAgreesWithMinisign) {
  testing::TempDir dir;
  const std::string at = "cd '" + dir.path().string() + "' && ";
  const std::string signer = std::string("'") + NIMBREL_TEST_SIGNER + "' ";
  auto run = [&](const std::string& command) { return std::system((at + command + " >/dev/null 2>&1").c_str()); };
  ASSERT_EQ(run(signer + "keygen -p r.pub -s r.key"), 0);
  EXPECT_NE(run(signer + "keygen -p r.pub -s r.key"), 0) << "an existing key was overwritten";
  EXPECT_EQ(std::filesystem::status(dir.path("r.key")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  spit(dir.path("pkg"), "#!/bin/sh\n");
  ASSERT_EQ(run(signer + "sign -s r.key -m pkg -t 'nimbrel 0.3.14'"), 0);
  ASSERT_EQ(run(signer + "sign -s r.key -m pkg -x pkg.plain --plain"), 0);
  EXPECT_EQ(run("minisign -V -p r.pub -m pkg"), 0);
  EXPECT_EQ(run("minisign -V -p r.pub -m pkg -x pkg.plain"), 0);
  EXPECT_EQ(minisign::parse_signature(slurp(dir.path("pkg.minisig"))).trusted_comment, "nimbrel 0.3.14");
  spit(dir.path("pkg"), "#!/bin/sh\nchanged\n");
  EXPECT_NE(run("minisign -V -p r.pub -m pkg"), 0);
}

}  // namespace
}  // namespace nimbrel
