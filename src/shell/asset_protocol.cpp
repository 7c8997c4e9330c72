/*
 * Turns a request path into a response: the path is percent-decoded, looked up in the context's
 * assets and answered with the asset's bytes and headers. The content type chosen from the
 * extension also decides whether the page policy is attached, with the hashes recorded for that
 * page added to it. A path that cannot be decoded or found ends in a 404.
 */
#include "shell/asset_protocol.h"

#include <array>
#include <utility>

#include "core/util/percent_decode.h"

namespace nimbrel::shell {
namespace {

platform::SchemeResponse not_found(std::string_view path) {
  platform::SchemeResponse r;
  r.status = 404;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = "Not found: " + std::string(path);
  return r;
}

bool ends_with_html(std::string_view path) { return content_type_for(path).starts_with("text/html"); }

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/data" has no extension and gets the
  // octet-stream default. The comparison is case-sensitive, so ".PNG" gets it too.
  if (dot != path.npos && path.find('/', dot) == path.npos) {
    std::string_view ext = path.substr(dot);
    for (const auto& [suffix, type] : types)
      if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

std::string page_csp(std::string_view csp, const std::vector<std::string_view>& hashes) {
  std::string out(csp);
  if (hashes.empty()) return out;
  std::string extra;
  for (auto h : hashes) extra.append(" ").append(h);
  // Append to the script-src directive, wherever it stands.
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find(';', pos);
    if (end == out.npos) end = out.size();
    // In "default-src 'self'; script-src 'self'" the first directive ends at 18; the second pass
    // finds its start at 20, past the blank, and inserts at that directive's end. A blank
    // directive gives a start that is not below end and is skipped.
    std::size_t start = out.find_first_not_of(' ', pos);
    if (start < end && std::string_view(out).substr(start, end - start).starts_with("script-src")) {
      out.insert(end, extra);
      return out;
    }
    pos = end + 1;
  }
  return out + "; script-src" + extra;
}

platform::SchemeResponse serve_asset(const AppContext& context, std::string_view raw_path) {
  auto decoded = percent_decode(raw_path);
  if (!decoded) return not_found(raw_path);
  std::string path = *decoded == "/" || decoded->empty() ? "/index.html" : *decoded;

  auto body = context.assets->get(path);
  if (!body) return not_found(path);

  platform::SchemeResponse r;
  // With nosniff the browser keeps to this type instead of guessing from the bytes, so a script
  // whose extension is not in the table will not run.
  r.headers = {{"Content-Type", std::string(content_type_for(path))}, {"X-Content-Type-Options", "nosniff"}};
  if (ends_with_html(path))
    r.headers.emplace_back("Content-Security-Policy", page_csp(context.config.csp, context.assets->csp_hashes(path)));
  r.shared_body = body->bytes;
  r.shared_owner = std::move(body->owner);
  return r;
}

}  // namespace nimbrel::shell
