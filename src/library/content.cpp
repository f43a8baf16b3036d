#include "library/content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "library/base64.h"
#include "library/support.h"

namespace library {
namespace {

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
  return "File too large to open: " + std::to_string(size) + " bytes (the limit is " + std::to_string(limit) +
         " bytes)";
}

}  // namespace

std::string not_regular_file_text(unsigned mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                     : S_ISCHR(mode) ? "a character device"
                     : S_ISBLK(mode) ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "no regular file";
  return std::string("Not a regular file: the path names ") + kind;
}

shell::Expected<FileBytes> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return shell::fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return shell::fail(not_regular_file_text(info.st_mode));
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return shell::fail(too_large_text(static_cast<std::uint64_t>(info.st_size), max_bytes));

  // Non-blocking, so that a file swapped for a FIFO after the check cannot hold the open.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return shell::fail(os_error_text(errno));
  if (::fstat(file.fd, &info) != 0) return shell::fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return shell::fail(not_regular_file_text(info.st_mode));

  // One read for the size the file has; the loop only continues for a file that grows meanwhile.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  FileBytes bytes{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0};
  for (;;) {
    if (bytes.size == capacity) {
      if (capacity > max_bytes) return shell::fail(too_large_text(capacity, max_bytes));
      std::size_t grown = capacity * 2;
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
      std::copy(bytes.data.get(), bytes.data.get() + bytes.size, larger.get());
      bytes.data = std::move(larger);
      capacity = grown;
    }
    ssize_t got = ::read(file.fd, bytes.data.get() + bytes.size, capacity - bytes.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return shell::fail(os_error_text(errno));
    }
    if (got == 0) break;
    bytes.size += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string base64_json_string(const std::uint8_t* data, std::size_t size) {
  std::string text(base64_length(size) + 2, '"');
  base64_encode(data, size, text.data() + 1);
  return text;
}

}  // namespace library
