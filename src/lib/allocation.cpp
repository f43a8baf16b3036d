// A failed allocation ends the process at once with a report of the size that was asked for;
// it is never turned into an exception that a start-up path could report as something else.
// A sanitized build keeps the sanitizer's allocation functions instead (see allocation.h).
#include "lib/allocation.h"

#if LECTERN_OWN_ALLOCATION
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  // No allocation here: the report is formatted on the stack and written directly.
  char line[96];
  int length = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (length > 0) {
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    (void)ignored;
  }
  std::abort();
}

void* allocate(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) allocation_failed(size);
  return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  void* block = nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (posix_memalign(&block, align, size ? size : 1) != 0 || !block) allocation_failed(size);
  return block;
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}

// The non-throwing forms still answer a failure with a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}

#endif  // LECTERN_OWN_ALLOCATION
