/*
 * Computes two CRC-32 variants a byte at a time, each from a 256-entry table built at compile
 * time. Neither inverts its input or result, so a long run can be fed in pieces by passing each
 * result to the next call.
 */
#include "formats/Crc.h"

#include <array>

namespace quendra {

namespace {

constexpr std::array<uint32_t, 256> MakeReflectedTable(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The mask is all ones when the low bit is set, else zero. Entry 128 shifts down to 1,
        // then becomes the polynomial.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (poly & (0u - (c & 1u)));
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> MakeForwardTable(uint32_t poly) {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c << 1) ^ (poly & (0u - (c >> 31)));
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc32cTable = MakeReflectedTable(0x82F63B78);
constexpr auto kCrc32BeTable = MakeForwardTable(0x04C11DB7);

}  // namespace

uint32_t Crc32c(uint32_t crc, Bytes data) {
    for (size_t i = 0; i < data.size(); ++i) crc = kCrc32cTable[(crc ^ data.data()[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32Be(uint32_t crc, Bytes data) {
    for (size_t i = 0; i < data.size(); ++i) crc = (crc << 8) ^ kCrc32BeTable[((crc >> 24) ^ data.data()[i]) & 0xFF];
    return crc;
}

}  // namespace quendra
