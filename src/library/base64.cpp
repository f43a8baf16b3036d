/*
 * Encodes bytes as padded base64. A compile-time table maps each 12-bit value to its two output
 * characters, stored as a 16-bit value in memory order. The encoder takes six bytes per round
 * through an 8-byte load, then three-byte groups, then pads the last one or two bytes.
 */
#include "library/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace library {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value mapped to its two output characters, as they lie in memory.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (unsigned v = 0; v < 4096; ++v) {
      auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]));
      auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v & 63]));
      // The order is chosen so that copying the 16-bit value to memory puts the first character at
      // the lower address.
      pairs[v] = std::endian::native == std::endian::little
                     ? static_cast<std::uint16_t>(first | (second << 8))
                     : static_cast<std::uint16_t>((first << 8) | second);
    }
  }
};

constexpr PairTable kTable{};

inline std::uint64_t load_big_endian64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

inline void put_pair(char* out, unsigned value) {
  std::memcpy(out, &kTable.pairs[value], 2);
}

}  // namespace

void base64_encode(const std::uint8_t* data, std::size_t size, char* out) {
  std::size_t i = 0;
  // Six input bytes per round from one 8-byte load: four pair look-ups, one 8-byte store.
  for (; i + 8 <= size; i += 6, out += 8) {
    std::uint64_t bits = load_big_endian64(data + i);
    // Shifts of 52, 40, 28 and 16 take the four 12-bit groups from the top 48 bits, that is, the
    // six bytes used.
    std::uint64_t a = kTable.pairs[(bits >> 52) & 0xFFF];
    std::uint64_t b = kTable.pairs[(bits >> 40) & 0xFFF];
    std::uint64_t c = kTable.pairs[(bits >> 28) & 0xFFF];
    std::uint64_t d = kTable.pairs[(bits >> 16) & 0xFFF];
    std::uint64_t chars = std::endian::native == std::endian::little
                              ? (a | (b << 16) | (c << 32) | (d << 48))
                              : ((a << 48) | (b << 32) | (c << 16) | d);
    std::memcpy(out, &chars, 8);
  }
  for (; i + 3 <= size; i += 3, out += 4) {
    unsigned group = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
    put_pair(out, group >> 12);
    put_pair(out + 2, group & 0xFFF);
  }
  std::size_t rest = size - i;
  // One byte gives 8 bits, so two characters: the second carries 2 data bits and 4 zero bits, and
  // "==" follows.
  if (rest == 1) {
    unsigned group = unsigned(data[i]) << 16;
    put_pair(out, group >> 12);
    out[2] = '=';
    out[3] = '=';
  } else if (rest == 2) {
    unsigned group = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    put_pair(out, group >> 12);
    // Two bytes fill 16 bits over three characters; this third one takes bits 6 to 11.
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  // Sized exactly to the encoded length; for example, 4 bytes give (4+2)/3*4 = 8 characters.
  std::string out(base64_length(bytes.size()), '\0');
  base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data());
  return out;
}

}  // namespace library
