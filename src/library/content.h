#pragma once
// Reading a book file whole, and its base64 JSON string form.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/expected.h"
#include "shell/invoke.h"

namespace library {

// Files above this size are refused: their base64 text would not pass the bridge as one message.
inline constexpr std::uint64_t kMaxContentBytes = std::uint64_t{1} << 30;  // 1 GiB

// A file's bytes in memory mapped for them (populated up front, which is much cheaper than
// faulting in a large buffer page by page).
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::size_t capacity);
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  ~FileBytes();

  bool allocated() const { return data_ != nullptr; }
  std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void release();

  std::size_t size = 0;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The text for a file larger than the reads take.
std::string too_large_text(std::uint64_t size, std::uint64_t limit);

// The text for a path that names no regular file, from its stat mode.
std::string not_regular_file_text(unsigned mode);

// Reads a regular file whole. Folders, FIFOs, devices and sockets are refused before anything
// is opened for reading, and so are files larger than max_bytes.
shell::Expected<FileBytes> read_regular_file(const std::string& path,
                                             std::uint64_t max_bytes = kMaxContentBytes);

// A part of a file: `length` bytes from `offset`, or fewer where the file ends first.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = UINT64_MAX;
};

// Reads a regular file, whole or the part in range, into a sealed memory file (with the same
// checks, on the whole file's size), ready to be handed to the page without any copy on this side.
shell::Expected<std::shared_ptr<const shell::SealedBytes>> read_regular_file_sealed(
    const std::string& path, std::uint64_t max_bytes = kMaxContentBytes, ByteRange range = {});

// The bytes as base64 inside quotation marks: the answer's JSON text.
std::string base64_json_string(const std::uint8_t* data, std::size_t size);

}  // namespace library
