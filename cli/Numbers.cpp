#include "cli/Numbers.h"

#include <charconv>

namespace quendra::cli {

namespace {

std::optional<uint64_t> Digits(std::string_view text, int base) {
    // from_chars takes no '+' and no space, but would take a '-' for a signed type only; the
    // check keeps it so should the type ever change.
    if (text.empty() || text.front() == '-') return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

uint64_t UnitFactor(char c) {
    switch (c) {
        case 'K': case 'k': return uint64_t{1} << 10;
        case 'M': case 'm': return uint64_t{1} << 20;
        case 'G': case 'g': return uint64_t{1} << 30;
        case 'T': case 't': return uint64_t{1} << 40;
        default: return 1;
    }
}

}  // namespace

std::optional<uint64_t> ParseNumber(std::string_view text, NumberKind kind) {
    if (kind != NumberKind::Bytes) return Digits(text, 10);
    uint64_t factor = text.empty() ? 1 : UnitFactor(text.back());
    if (factor != 1) text.remove_suffix(1);
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::optional<uint64_t> value = Digits(text, base);
    if (!value || *value > UINT64_MAX / factor) return std::nullopt;
    return *value * factor;
}

}  // namespace quendra::cli
