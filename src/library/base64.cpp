#include "library/base64.h"

#include <array>
#include <cstring>

namespace library {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value mapped to its two output characters, in memory order.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      chars[2 * v] = kAlphabet[v >> 6];
      chars[2 * v + 1] = kAlphabet[v & 63];
    }
  }
};

constexpr PairTable kPairs{};

inline void put_pair(char* out, unsigned value) { std::memcpy(out, &kPairs.chars[2 * value], 2); }

}  // namespace

void base64_encode(const std::uint8_t* data, std::size_t size, char* out) {
  std::size_t i = 0;
  // Twelve input bytes per round: four 24-bit groups, eight pair look-ups.
  for (; i + 12 <= size; i += 12, out += 16) {
    for (int g = 0; g < 4; ++g) {
      const std::uint8_t* p = data + i + 3 * g;
      unsigned group = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
      put_pair(out + 4 * g, group >> 12);
      put_pair(out + 4 * g + 2, group & 0xFFF);
    }
  }
  for (; i + 3 <= size; i += 3, out += 4) {
    unsigned group = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    put_pair(out, group >> 12);
    put_pair(out + 2, group & 0xFFF);
  }
  std::size_t rest = size - i;
  if (rest == 1) {
    unsigned group = unsigned(data[i]) << 16;
    put_pair(out, group >> 12);
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    unsigned group = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    put_pair(out, group >> 12);
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data());
  return out;
}

}  // namespace library
