// The integer coding of the file headers: signed 32-bit integers, least
// significant byte first, whatever the machine's own order.
#pragma once

#include <cstdint>

inline std::int32_t DecodeInt32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value |= static_cast<std::uint32_t>(bytes[b]) << (8 * b);
  return static_cast<std::int32_t>(value);
}

inline void EncodeInt32(std::int32_t value, unsigned char* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<unsigned char>(bits >> (8 * b));
}
