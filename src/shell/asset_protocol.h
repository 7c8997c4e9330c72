#pragma once
// Serves the embedded page set on the shell's custom scheme.
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_context.h"
#include "platform/ui_backend.h"

namespace nimbrel::shell {

// `raw_path` is the request's path, still percent-encoded.
platform::SchemeResponse serve_asset(const AppContext& context, std::string_view raw_path);

// The page policy with `hashes` appended to its script-src directive.
std::string page_csp(std::string_view csp, const std::vector<std::string_view>& hashes);

// Content type by file extension; unknown types are served as bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace nimbrel::shell
