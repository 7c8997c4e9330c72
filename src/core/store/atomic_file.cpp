/*
 * Replaces, sets aside and reads small whole files through POSIX calls. Writing goes through a
 * temporary file that is flushed and closed before it is renamed, so a failure at an earlier step
 * leaves the target alone. Both renaming functions flush the folder afterwards, and a failure of
 * that flush is not reported. Failures come back as text or as a result kind, and an empty
 * optional means success.
 */
#include "core/store/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nimbrel::store {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// One write may take only part of the data, so the loop drops what was taken and goes on with the
// rest; a signal before any byte was written just repeats the call.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// So that the rename itself survives a power loss.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  // Placed beside the target because a rename cannot cross file systems.
  std::string pattern = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> temp(pattern.begin(), pattern.end());
  // mkostemp needs a terminated, writable buffer: it puts the chosen name over the X's.
  temp.push_back('\0');

  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return os_error("cannot create temporary file");
  std::optional<std::string> failure;
  // The process umask can take bits away from the mode given at creation, but it does not affect
  // fchmod.
  if (::fchmod(fd, 0600) != 0) failure = os_error("cannot set file mode");
  else if (!write_all(fd, content)) failure = os_error("cannot write file");
  else if (::fsync(fd) != 0) failure = os_error("cannot flush file");
  // The descriptor is closed on every path, but an earlier failure keeps its own text.
  if (::close(fd) != 0 && !failure) failure = os_error("cannot close file");
  if (!failure && ::rename(temp.data(), file.c_str()) != 0) failure = os_error("cannot replace file");
  if (failure) {
    ::unlink(temp.data());
    return failure;
  }
  sync_folder(folder);
  return std::nullopt;
}

std::optional<std::string> move_aside(const std::filesystem::path& file, const std::string& aside) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Tries the plain name, then "-1" up to "-99".
    const std::filesystem::path target = folder / (attempt == 0 ? aside : aside + "-" + std::to_string(attempt));
    // Never over an earlier copy kept aside. A file system without RENAME_NOREPLACE gets a look
    // first; the folder is private, so nobody else takes the name meanwhile.
    int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      struct stat taken {};
      // Reported as a taken name, so the checks below move on to the next attempt.
      if (::lstat(target.c_str(), &taken) == 0) errno = EEXIST;
      else moved = ::rename(file.c_str(), target.c_str());
    }
    if (moved == 0) {
      sync_folder(folder);
      return std::nullopt;
    }
    // Saved at once, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (error == ENOENT && ::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;  // nothing there
    if (error != EEXIST) return std::string("cannot keep the old file aside: ") + std::strerror(error);
  }
  return "cannot keep the old file aside: every name is taken";
}

ReadResult read_small_file(const std::filesystem::path& file, std::size_t limit) {
  using Kind = ReadResult::Kind;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the file type could be
  // checked.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {errno == ENOENT ? Kind::absent : Kind::unreadable, {}};
  ReadResult result{Kind::unreadable, {}};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit) {
    std::string content;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The file may grow after fstat, so the limit is checked again before each append.
      if (n < 0 || content.size() + static_cast<std::size_t>(n) > limit) break;
      if (n == 0) {
        // Only reaching the end of the file yields ok; leaving the loop otherwise keeps the result
        // unreadable and drops the partial content.
        result = {Kind::ok, std::move(content)};
        break;
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return result;
}

}  // namespace nimbrel::store
