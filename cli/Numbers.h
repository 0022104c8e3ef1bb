#pragma once
// The one reading of numbers on the command line: partition indices, counts, byte positions and
// sizes, the same for every option of every command. A sign, a space, a stray character or a
// value beyond 2^64 - 1 is never taken: strtoull would read "-1" as the largest number and
// "-18446744073709551615" as 1.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quendra::cli {

enum class NumberKind : uint8_t {
    Index,  // decimal digits: a partition as quendra partitions numbers it
    Count,  // decimal digits: threads, members, rows, seconds (the caller bounds it)
    Bytes,  // decimal or 0x hexadecimal, optionally followed by K, M, G or T (binary units)
};

// The value of text read as kind, or nothing when text is not one.
std::optional<uint64_t> ParseNumber(std::string_view text, NumberKind kind);

// The same into value, which is left as it is on failure.
inline bool ParseNumber(std::string_view text, NumberKind kind, uint64_t& value) {
    std::optional<uint64_t> v = ParseNumber(text, kind);
    if (v) value = *v;
    return v.has_value();
}

}  // namespace quendra::cli
