#pragma once
// Whole-file replacement that never leaves a half-written file: the content goes to a private
// temporary file in the same folder, is flushed to disk, then renamed over the target.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::store {

// Writes `content` to `file` with mode 0600. On failure the old file (if any) is untouched, no
// temporary file is left behind, and the result is the failure's text.
std::optional<std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content);

// Renames whatever stands at `file` (a file of any mode, a folder, ...) to `aside` in the same
// folder, or to `aside` with "-1", "-2", ... appended when that name is taken; nothing at `file`
// is no failure. Nothing is read, so it works on what cannot be read. Returns the failure's text.
std::optional<std::string> move_aside(const std::filesystem::path& file, const std::string& aside);

struct ReadResult {
  enum class Kind { ok, absent, unreadable };
  Kind kind = Kind::absent;
  std::string content;
};
// The whole file. A file that is not a regular file, cannot be read or is larger than `limit`
// bytes is unreadable; only a missing one is absent.
ReadResult read_small_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace nimbrel::store
