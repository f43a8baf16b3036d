#pragma once
// Standard base64 (RFC 4648 alphabet, with padding), table-driven: one look-up per 12 bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace library {

constexpr std::size_t base64_length(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Writes exactly base64_length(size) characters to out.
void base64_encode(const std::uint8_t* data, std::size_t size, char* out);

std::string base64_encode(std::string_view bytes);

}  // namespace library
