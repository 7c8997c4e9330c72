#include "core/store/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nimbrel::store {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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
  std::string pattern = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');

  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return os_error("cannot create temporary file");
  std::optional<std::string> failure;
  if (::fchmod(fd, 0600) != 0) failure = os_error("cannot set file mode");
  else if (!write_all(fd, content)) failure = os_error("cannot write file");
  else if (::fsync(fd) != 0) failure = os_error("cannot flush file");
  if (::close(fd) != 0 && !failure) failure = os_error("cannot close file");
  if (!failure && ::rename(temp.data(), file.c_str()) != 0) failure = os_error("cannot replace file");
  if (failure) {
    ::unlink(temp.data());
    return failure;
  }
  sync_folder(folder);
  return std::nullopt;
}

ReadResult read_small_file(const std::filesystem::path& file, std::size_t limit) {
  using Kind = ReadResult::Kind;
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
      if (n < 0 || content.size() + static_cast<std::size_t>(n) > limit) break;
      if (n == 0) {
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
