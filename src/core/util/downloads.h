#pragma once
// Rules for files a page hands to the user: which addresses may be saved, and under what name.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// A plain file name made from the name a page suggested: the part after the last path separator,
// characters that no desktop accepts in a name replaced by '_', leading dots and surrounding
// spaces removed (and trailing dots, which Windows drops), at most 200 bytes with the extension
// kept. "download" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// The `n`-th other name for `name` when it is taken: "name (n).ext" ("backup (2).json").
std::string numbered_file_name(std::string_view name, unsigned n);

// `name`, else the first numbered name that `taken` does not report; nothing when the first
// `attempts` names are all taken.
std::optional<std::string> free_file_name(std::string_view name, const std::function<bool(const std::string&)>& taken,
                                          unsigned attempts = 1000);

// Whether a page of `page_origin` ("scheme://host[:port]") may save what `url` holds: a data:
// address, or a blob: address the page's own origin made. Nothing else (the network, files, other
// origins' blobs).
bool is_page_download_url(std::string_view url, std::string_view page_origin);

}  // namespace nimbrel
