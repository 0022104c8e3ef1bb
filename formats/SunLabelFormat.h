#pragma once
// Sun disk label: only recognised, its slices are not listed.
#include <cstdint>

namespace quendra::sunlabel {

inline constexpr uint64_t kMagic = 508;  // u16 LE as read here
inline constexpr uint16_t kMagicValue = 0xBEDA;
inline constexpr uint64_t kVtocSanity = 188;  // u32 LE
inline constexpr uint32_t kVtocSanityValue = 0xEEDE0D60;

}  // namespace quendra::sunlabel
