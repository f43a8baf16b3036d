#include "library/content.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "library/base64.h"
#include "library/support.h"

namespace library {
std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
  return "File too large to open: " + std::to_string(size) + " bytes (the limit is " + std::to_string(limit) +
         " bytes)";
}

namespace {

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileBytes::FileBytes(std::size_t capacity) {
  void* mapped =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<std::uint8_t*>(mapped);
  capacity_ = capacity;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : size(std::exchange(other.size, 0)),
      data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    size = std::exchange(other.size, 0);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  release();
}

void FileBytes::release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
  size = 0;
}

std::string not_regular_file_text(unsigned mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISLNK(mode)  ? "a symbolic link"
                                      : "no regular file";
  return std::string("Not a regular file: the path names ") + kind;
}

namespace {

// Opens a folder that has been resolved already; a link put in its place meanwhile is refused.
int open_resolved_folder(const std::string& folder) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return static_cast<int>(fd);
}

shell::Expected<void> check_regular(const struct stat& info, std::uint64_t max_bytes) {
  if (!S_ISREG(info.st_mode)) return shell::fail(not_regular_file_text(info.st_mode));
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
    return shell::fail(too_large_text(static_cast<std::uint64_t>(info.st_size), max_bytes));
  return {};
}

// Opens a regular file for reading; info holds its state once opened. The folder part of the path
// is resolved once; the file itself is looked at and opened in that folder without following a
// link, so a link swapped in for the file (before or after the check) cannot point the read
// anywhere else.
shell::Expected<void> open_regular_file(const std::string& path, std::uint64_t max_bytes,
                                        FileDescriptor& file, struct stat& info) {
  if (has_nul_byte(path)) return shell::fail(kNulInPathText);
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    if (::stat(path.c_str(), &info) != 0) return shell::fail(os_error_text(errno));
    return shell::fail(not_regular_file_text(info.st_mode));
  }
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return shell::fail(os_error_text(errno));
  std::string resolved_folder(resolved);
  std::free(resolved);
  FileDescriptor directory{open_resolved_folder(resolved_folder)};
  if (directory.fd < 0) return shell::fail(os_error_text(errno));

  if (::fstatat(directory.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return shell::fail(os_error_text(errno));
  if (auto checked = check_regular(info, max_bytes); !checked) return checked;
  const dev_t device = info.st_dev;
  const ino_t inode = info.st_ino;

  // Non-blocking, so that a file swapped for a FIFO after the check cannot hold the open.
  file.fd = ::openat(directory.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (file.fd < 0) {
    if (errno == ELOOP) return shell::fail(not_regular_file_text(S_IFLNK));
    return shell::fail(os_error_text(errno));
  }
  if (::fstat(file.fd, &info) != 0) return shell::fail(os_error_text(errno));
  if (auto checked = check_regular(info, max_bytes); !checked) return checked;
  if (info.st_dev != device || info.st_ino != inode)
    return shell::fail("The file changed while it was being opened: " + path);
  return {};
}

}  // namespace

shell::Expected<FileBytes> read_regular_file(const std::string& path, std::uint64_t max_bytes) {
  FileDescriptor file;
  struct stat info {};
  if (auto opened = open_regular_file(path, max_bytes, file, info); !opened)
    return shell::fail(opened.error());

  // One read for the size the file has; the loop only continues for a file that grows meanwhile.
  FileBytes bytes(static_cast<std::size_t>(info.st_size) + 1);
  if (!bytes.allocated()) return shell::fail(os_error_text(ENOMEM));
  for (;;) {
    if (bytes.size == bytes.capacity()) {
      if (bytes.capacity() > max_bytes) return shell::fail(too_large_text(bytes.capacity(), max_bytes));
      FileBytes larger(bytes.capacity() * 2);
      if (!larger.allocated()) return shell::fail(os_error_text(ENOMEM));
      std::copy(bytes.data(), bytes.data() + bytes.size, larger.data());
      larger.size = bytes.size;
      bytes = std::move(larger);
    }
    ssize_t got = ::read(file.fd, bytes.data() + bytes.size, bytes.capacity() - bytes.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return shell::fail(os_error_text(errno));
    }
    if (got == 0) break;
    bytes.size += static_cast<std::size_t>(got);
  }
  return bytes;
}

shell::Expected<std::shared_ptr<const shell::SealedBytes>> read_regular_file_sealed(const std::string& path,
                                                                                    std::uint64_t max_bytes,
                                                                                    ByteRange range) {
  FileDescriptor file;
  struct stat info {};
  if (auto opened = open_regular_file(path, max_bytes, file, info); !opened)
    return shell::fail(opened.error());
  // The file is read straight into the memory file's pages: one copy, no buffer between.
  FileDescriptor memory{::memfd_create("lectern-book", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  if (memory.fd < 0) return shell::fail(os_error_text(errno));
  // The part of the file that the range covers; none when it starts at or past the end.
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t offset = std::min(range.offset, file_size);
  std::size_t wanted = static_cast<std::size_t>(std::min(range.length, file_size - offset));
  std::size_t size = 0;
  if (wanted > 0) {
    if (::ftruncate(memory.fd, static_cast<off_t>(wanted)) != 0) return shell::fail(os_error_text(errno));
    void* mapped = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memory.fd, 0);
    if (mapped == MAP_FAILED) return shell::fail(os_error_text(errno));
    auto* target = static_cast<std::uint8_t*>(mapped);
    int failure = 0;
    // A file that grows meanwhile is read up to the size it had when opened; one that shrinks
    // gives what is left.
    while (size < wanted) {
      ssize_t got = ::pread(file.fd, target + size, wanted - size, static_cast<off_t>(offset + size));
      if (got < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    }
    ::munmap(mapped, wanted);
    if (failure) return shell::fail(os_error_text(failure));
    if (size < wanted && ::ftruncate(memory.fd, static_cast<off_t>(size)) != 0)
      return shell::fail(os_error_text(errno));
  }
  if (::fcntl(memory.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return shell::fail(os_error_text(errno));
  auto sealed = std::make_shared<const shell::SealedBytes>(std::exchange(memory.fd, -1), size);
  return sealed;
}

std::string base64_json_string(const std::uint8_t* data, std::size_t size) {
  std::string text(base64_length(size) + 2, '"');
  char* out = text.data() + 1;
  // Large files are encoded in slices on a few threads; slices are whole 3-byte groups, so
  // each slice's text lands exactly where a single pass would put it.
  constexpr std::size_t kSliceThreshold = std::size_t{16} << 20;
  unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (size < kSliceThreshold || threads < 2) {
    base64_encode(data, size, out);
    return text;
  }
  std::size_t groups = size / 3;
  std::size_t per_slice = (groups + threads - 1) / threads * 3;
  auto slice_end = [&](unsigned t) { return t + 1 == threads ? size : std::min(size, per_slice * (t + 1)); };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    std::size_t begin = std::min(size, per_slice * t);
    std::size_t end = slice_end(t);
    if (begin >= end) continue;
    helpers.emplace_back([=] { base64_encode(data + begin, end - begin, out + begin / 3 * 4); });
  }
  base64_encode(data, slice_end(0), out);
  for (auto& helper : helpers) helper.join();
  return text;
}

}  // namespace library
