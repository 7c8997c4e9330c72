/*
 * Pins down the rules for files a page downloads: a suggested name is cut down to one plain file
 * name, a number goes into it when the name is taken, and a download address is accepted only for
 * the page's own blobs or for data. The functions get plain strings, and free_file_name asks a
 * callback which names are taken, so a set in memory plays the folder. Tables of input and
 * expected result carry the fixed rules, and a failing row prints its input.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/util/downloads.h"

namespace nimbrel {
namespace {

TEST(SafeFileName, LeavesAPlainNameInsideTheFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"nimbrel-settings-2026-12-26.json", "nimbrel-settings-2026-12-26.json"},
      {"Einstellungen für Büro.json", "Einstellungen für Büro.json"},
      {"../x", "x"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\start.bat", "start.bat"},
      {"/abs/path/name.txt", "name.txt"},
      {"dir/", "download"},
      {".bashrc", "bashrc"},
      {"...hidden.json", "hidden.json"},
      {"..", "download"},
      {"a/..", "download"},
      {"", "download"},
      {"   ", "download"},
      {"  spaced name.json  ", "spaced name.json"},
      {"trailing.", "trailing"},
      {"what?<>:\"|*.json", "what_______.json"},
      {std::string("nul\0byte.json", 13), "nul_byte.json"},
      {"tab\tand\nnewline\x7f.json", "tab_and_newline_.json"},
      {"./backup.json", "backup.json"},
  };
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(safe_file_name(suggested), expected) << suggested;
}

TEST(SafeFileName, ShortensALongNameKeepingItsExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "é";  // two bytes each
  std::string name = safe_file_name(stem + ".json");
  EXPECT_LE(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("é.json")) << name;
  // ".json" leaves 195 bytes for the stem; a 98th character would end at byte 196, so the name
  // stays one byte short of the limit rather than split it.
  EXPECT_EQ(name.size(), 199u);  // 97 whole characters and ".json"

  std::string long_extension = safe_file_name(std::string(190, 'a') + "." + std::string(40, 'b'));
  EXPECT_EQ(long_extension.size(), 200u);
  // Stem and dot take 191 bytes and stay whole, so the cut falls in the extension: 191 + 9 = 200.
  EXPECT_EQ(long_extension, std::string(190, 'a') + "." + std::string(9, 'b'));
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
  // Only the last dot begins the extension; a name without one gets the number at its end.
  const std::tuple<std::string, unsigned, std::string> cases[] = {
      {"backup.json", 1, "backup (1).json"},
      {"backup.json", 12, "backup (12).json"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 1, "README (1)"},
      {"download", 3, "download (3)"},
  };
  for (const auto& [name, n, expected] : cases) EXPECT_EQ(numbered_file_name(name, n), expected) << name;
}

TEST(FreeFileName, TakesTheFirstNameNotTaken) {
  std::set<std::string> present;
  // Holds the set by reference, so each assignment to present changes what the next call finds
  // taken.
  auto taken = [&](const std::string& name) { return present.contains(name); };
  EXPECT_EQ(free_file_name("backup.json", taken), "backup.json");
  present = {"backup.json"};
  EXPECT_EQ(free_file_name("backup.json", taken), "backup (1).json");
  present = {"backup.json", "backup (1).json", "backup (2).json"};
  EXPECT_EQ(free_file_name("backup.json", taken), "backup (3).json");
  present = {"backup.json", "backup (2).json"};  // a gap is used
  EXPECT_EQ(free_file_name("backup.json", taken), "backup (1).json");
  // The last argument bounds the search, so a callback that never says no ends in nullopt.
  EXPECT_EQ(free_file_name(
                "backup.json", [](const std::string&) { return true; }, 5),
            std::nullopt);
}

TEST(PageDownloadUrl, OnlyThePagesOwnBlobsAndDataAddresses) {
  // A blob address needs the exact origin followed by a slash: localhost.example and
  // localhost:8080 share its beginning but are other origins.
  const std::string_view own = "nimbrel://localhost";
  const std::pair<std::string_view, bool> cases[] = {
      {"blob:nimbrel://localhost/6f1c0a52-1d3e-4c5b-9a57-3c1f0b9e2d11", true},
      {"data:application/json;base64,e30=", true},
      {"data:,hello", true},
      {"blob:nimbrel://localhost.example/6f1c", false},
      {"blob:nimbrel://localhost:8080/6f1c", false},
      {"blob:https://example.org/6f1c", false},
      {"blob:nimbrel://localhost", false},
      {"nimbrel://localhost/index.html", false},
      {"https://example.org/backup.json", false},
      {"file:///etc/passwd", false},
      {"blob:null/6f1c", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_page_download_url(url, own), allowed) << url;
  EXPECT_FALSE(is_page_download_url("blob:nimbrel://localhost/6f1c", ""));
  EXPECT_TRUE(is_page_download_url("blob:http://localhost:1420/6f1c", "http://localhost:1420"));
}

}  // namespace
}  // namespace nimbrel
