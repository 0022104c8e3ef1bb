#pragma once
// LVM2 physical-volume label: only recognised, logical volumes are assembled by hand.
#include <cstdint>

namespace quendra::lvm {

inline constexpr uint64_t kLabelOffset = 512;  // in the second sector
inline constexpr char kLabelId[] = "LABELONE";

}  // namespace quendra::lvm
