#include "fs/Filter.h"

#include <fmt/format.h>

#include "devices/Discovery.h"
#include "platform/CodePage.h"

namespace quendra {

namespace {

// Decodes one UTF-8 sequence at text[i]; an invalid byte comes back as itself with length 1
// and is never changed.
char32_t DecodeAt(std::string_view text, size_t i, size_t& length, bool& valid) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    valid = true;
    length = 1;
    if (c < 0x80) return c;
    // The lead byte gives the sequence length; 0 means a stray continuation byte (0x80 to 0xBF).
    // That, or a sequence running past the end of the text, is invalid, and length stays 1 so the
    // caller advances by one byte.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) {
        valid = false;
        return c;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 for n = 2, 3 or 4. C3 89 gives 3, then (3
    // << 6) | 9 = 0xC9.
    char32_t cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            valid = false;
            return c;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    length = n;
    return cp;
}

char32_t LowerCodePoint(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x137) return c | 1;
    // Capitals are odd in these two ranges and even in the neighbouring ones, so | 1 would leave
    // them unchanged: 0x139 becomes 0x13A, and 0x13A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These capitals lie 80 below their small letters, not 32: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return LowerName(a) == LowerName(b); }

bool NameMatches(const std::string& name, const FilterSettings& s) {
    // A mode value outside the enum matches no case and accepts every name, like AllFiles.
    switch (static_cast<SearchMode>(s.searchMode)) {
        case SearchMode::Extension: {
            // Only the part after the last dot counts: "a.tar.gz" matches "gz" but not "tar.gz". A
            // name without a dot never matches.
            size_t dot = name.rfind('.');
            return dot != std::string::npos && EqualsIgnoringCase(std::string_view(name).substr(dot + 1), s.searchText);
        }
        case SearchMode::ExactName: return EqualsIgnoringCase(name, s.searchText);
        case SearchMode::FuzzyName: return LowerName(name).find(s.searchText) != std::string::npos;
        case SearchMode::AllFiles: break;
    }
    return true;
}

template <class E>
bool Matches(const E& e, const FilterSettings& s) {
    // Folders are exempt from the size limits; for the rest both limits are inclusive.
    if (!IsDirKind(KindOf(e)) && (e.size < s.minimumSize || e.size > s.maximumSize)) return false;
    if constexpr (!std::is_same_v<E, CarvedEntry>) {
        // Entry times are signed (Linux keeps dates before 1970); a range starting at 0 has no
        // lower bound, so those files are not filtered out by the default range.
        const int64_t t = e.mtime;
        // Clamped before the cast, since a larger unsigned value would turn negative and reject
        // nearly everything.
        const int64_t to = s.dateTo > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(s.dateTo);
        const int64_t from = s.dateFrom > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(s.dateFrom);
        if ((s.dateFrom != 0 && t < from) || t > to) return false;
    }
    return NameMatches(e.name, s);
}

// Needs a generation not used before on this tree: an old mark of equal value would pass a folder
// here without any test.
template <class E>
void MarkChild(E& child, E& dir, const FilterSettings& s, uint32_t generation) {
    constexpr bool carved = std::is_same_v<E, CarvedEntry>;
    const bool normal = carved || (s.flags & kFilterNormal) != 0;
    const bool deleted = carved || (s.flags & kFilterDeleted) != 0;
    auto markBoth = [&] {
        child.filterMark = generation;
        dir.filterMark = generation;
    };
    switch (KindOf(child)) {
        case 3:  // Dir (carved: folder); its subtree is already marked
        case 1:  // DeletedDir
            // A folder holding a match is kept whatever its own name or state, and hands the mark
            // to its parent, so the chain reaches the top. Other folders must match by themselves.
            if (child.filterMark == generation)
                dir.filterMark = generation;
            else if ((KindOf(child) == 3 ? normal : deleted) && Matches(child, s))
                markBoth();
            break;
        case 2:
            if (deleted && Matches(child, s)) markBoth();
            break;
        case 4:
        case 5:
            if (normal && Matches(child, s)) markBoth();
            break;
        default: break;
    }
}

template <class E>
void MarkTree(E& top, const FilterSettings& s, uint32_t generation, const EntryKeyIndex* index) {
    if (!IsDirKind(KindOf(top))) return;
    auto pre = [](E& e, E*, size_t) { return IsDirKind(KindOf(e)); };
    auto post = [&](E& e, E* parent) {
        if (parent) MarkChild(e, *parent, s, generation);
    };
    if (index) {
        IndexedVisits seen(*index);
        WalkTree(top, pre, post, seen);
    } else {
        WalkTree(top, pre, post);
    }
}

template <class E>
void Count(E& chosen, uint32_t generation, EntryStatistics& stats) {
    WalkTree(
        chosen,
        [&](E& e, E*, size_t) {
            // Cutting off here loses nothing, because marking a child also marks its folder.
            if (e.filterMark != generation) return false;
            uint8_t kind = KindOf(e);
            if (IsDirKind(kind)) {
                ++stats.folders;
                return true;
            }
            if (IsFileKind(kind)) {
                ++stats.files;
                stats.bytes += e.size;
            }
            return false;
        },
        [](E&, E*) {});
}

}  // namespace

std::string LowerName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        bool valid = true;
        char32_t cp = DecodeAt(text, i, n, valid);
        // An undecodable byte is copied as it stands, so damaged names still compare byte for byte
        // there.
        if (valid)
            AppendUtf8(out, LowerCodePoint(cp));
        else
            out += text[i];
        i += n;
    }
    return out;
}

uint64_t SizeUnitFactor(unsigned unitIndex) {
    static constexpr uint64_t kUnits[] = {1, 1024, 1048576, 1073741824, 1099511627776ull};
    // An index past the last unit counts as bytes; index 2 turns 3 into 3 * 1048576 = 3145728.
    return unitIndex < std::size(kUnits) ? kUnits[unitIndex] : 1;
}

bool MatchesFilter(const ExtEntry& e, const FilterSettings& s) { return Matches(e, s); }
bool MatchesFilter(const ReiserEntry& e, const FilterSettings& s) { return Matches(e, s); }
bool MatchesFilter(const XfsEntry& e, const FilterSettings& s) { return Matches(e, s); }
bool MatchesFilter(const BtrfsEntry& e, const FilterSettings& s) { return Matches(e, s); }
bool MatchesFilter(const CarvedEntry& e, const FilterSettings& s) { return Matches(e, s); }

void Mark(AnalysisContext& ctx, FsKind kind, const FilterSettings& settings, uint32_t generation) {
    // The flat trees number their entries: a bit each marks them visited, where a pointer set
    // of a million entries takes tens of megabytes.
    const bool flat = kind == FsKind::Ext || kind == FsKind::Reiser || kind == FsKind::Xfs;
    const EntryKeyIndex index = flat ? EntryKeys(ctx, kind) : EntryKeyIndex{};
    for (const EntryRef& top : TopLevelEntries(ctx, kind))
        std::visit([&](auto* p) { if (p) MarkTree(*p, settings, generation, flat ? &index : nullptr); }, top);
}

EntryStatistics Statistics(std::span<const EntryRef> selection, uint32_t generation) {
    EntryStatistics stats;
    for (const EntryRef& ref : selection)
        std::visit([&](auto* p) { if (p) Count(*p, generation, stats); }, ref);
    return stats;
}

uint64_t TotalSize(std::span<const EntryRef> selection, uint32_t generation) {
    return Statistics(selection, generation).bytes;
}

std::string FormatStatistics(const EntryStatistics& stats, bool fileList) {
    return fmt::format("size: {}  Folders: {}  {}: {}", FormatSize(static_cast<int64_t>(stats.bytes)), stats.folders,
                       fileList ? "files" : "Files", stats.files);
}

}  // namespace quendra
