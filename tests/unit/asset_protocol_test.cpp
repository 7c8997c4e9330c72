/*
 * Follows a request from its path to the response the web view receives. Percent-decoding, content
 * types and the joining of script hashes into the policy are checked as plain functions over fixed
 * inputs. The ServeAsset tests then run serve_asset over the compiled-in pages, with a context
 * built afresh for each test, and read the outcome through header and body_of. Those tests depend
 * on the names and leading bytes of real bundle files, so renaming a bundled font or image breaks
 * them.
 */
#include <gtest/gtest.h>

#include "core/util/percent_decode.h"
#include "shell/asset_protocol.h"

namespace nimbrel {
namespace {

// Names are compared with case, and the first match wins. A missing header reads as an empty
// string, so comparing with "" cannot tell absent from empty.
std::string header(const platform::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return {};
}

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // One bad escape rejects the whole path, whether its digits are missing or not hexadecimal, and
  // %00 is refused though well formed. %2F becomes a real slash.
  const Case cases[] = {
      {"/Mango%20Vintage.otf", "/Mango Vintage.otf"},
      {"/a%2Fb", "/a/b"},
      {"/%e2%80%94", "/\xe2\x80\x94"},
      {"/plain", "/plain"},
      {"/100%", std::nullopt},
      {"/bad%2", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/nul%00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(PageCsp, HashesJoinScriptSrcWherever) {
  // The hashes go at the end of script-src, whether a semicolon or the end of the policy closes
  // it.
  EXPECT_EQ(shell::page_csp("default-src 'self'; script-src 'self'; object-src 'none'", {"'sha256-A'", "'sha256-B'"}),
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; object-src 'none'");
  EXPECT_EQ(shell::page_csp("default-src 'self'; script-src 'self'", {"'h'"}),
            "default-src 'self'; script-src 'self' 'h'");
  EXPECT_EQ(shell::page_csp("default-src 'self'", {}), "default-src 'self'");
}

TEST(ContentType, ByExtension) {
  // A dot counts only in the last path segment, so "/dir.js/file" has no extension and gets the
  // fallback type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/fonts/NotoColorEmoji.woff2", "font/woff2"},
      {"/Mango Vintage.otf", "font/otf"},
      {"/nimbrel_logo.png", "image/png"},
      {"/a.svg", "image/svg+xml"},
      {"/x.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

// What the web view gets: the shared bytes when there are some, else the body.
std::string body_of(const platform::SchemeResponse& r) {
  if (r.shared_body.empty()) return r.body;
  return {reinterpret_cast<const char*>(r.shared_body.data()), r.shared_body.size()};
}

class ServeAsset : public ::testing::Test {
 protected:
  AppContext ctx = build_app_context(embedded_page_assets());
};

TEST_F(ServeAsset, IndexCarriesThePolicyWithTheScriptHashes) {
  for (const char* path : {"/index.html", "/"}) {
    auto r = shell::serve_asset(ctx, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    std::string csp = header(r, "Content-Security-Policy");
    // The match runs into the first hash, so a policy without hashes fails here.
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-"), std::string::npos) << csp;
    EXPECT_TRUE(csp.ends_with("object-src 'none'"));
    EXPECT_NE(body_of(r).find("<div id=\"root\"></div>"), std::string::npos);
  }
}

TEST_F(ServeAsset, DecodesThePathAndFindsOnlyExactMatches) {
  auto font = shell::serve_asset(ctx, "/Mango%20Vintage.otf");
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(header(font, "Content-Type"), "font/otf");
  EXPECT_EQ(header(font, "Content-Security-Policy"), "");
  EXPECT_EQ(body_of(font).substr(0, 4), "OTTO");

  // A path that fails to decode, "/Mango%2", gets the same 404 as an unknown one, and neither "//"
  // nor "/../" is normalised.
  for (const char* missing : {"/nope", "/index.htm", "/INDEX.HTML", "//index.html", "/index.html/", "/Mango%2",
                              "/assets/", "/../index.html"}) {
    auto r = shell::serve_asset(ctx, missing);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(r.body.starts_with("Not found: ")) << r.body;
  }
}

TEST_F(ServeAsset, RequestsCopyAndDecompressNothing) {
  for (const char* path : {"/fonts/NotoColorEmoji.woff2", "/nimbrel_logo.png", "/index.html"}) {
    SCOPED_TRACE(path);
    auto first = shell::serve_asset(ctx, path);
    auto again = shell::serve_asset(ctx, path);
    ASSERT_EQ(first.status, 200);
    // Two empty spans could share a null pointer, so the address checks below mean nothing unless
    // bytes are present.
    ASSERT_FALSE(first.shared_body.empty());
    EXPECT_TRUE(first.body.empty());
    // The same bytes each time: the file as compiled in, or its one decompressed copy.
    EXPECT_EQ(first.shared_body.data(), again.shared_body.data());
    EXPECT_EQ(first.shared_body.data(), ctx.assets->get(path)->bytes.data());
  }
  auto font = shell::serve_asset(ctx, "/fonts/NotoColorEmoji.woff2");
  EXPECT_EQ(font.shared_owner, nullptr);  // compiled in
  EXPECT_EQ(body_of(font).substr(0, 4), "wOF2");
}

}  // namespace
}  // namespace nimbrel
