/*
 * Turns the source and note bytes of a deleted entry into text, and source names back into values.
 * One name table serves both directions, while the operator's line is put together from separate
 * phrases.
 */
#include "fs/DeletedSource.h"

namespace quendra {

namespace {
// Indexed by the DeletedSource value, so the order must follow the enum and a new source needs its
// name at the same position.
constexpr std::string_view kNames[kDeletedSourceCount] = {"", "inode", "journal", "leftover-extents", "slack",
                                                           "older-generation"};
}

std::string_view DeletedSourceName(uint8_t source) { return source < kDeletedSourceCount ? kNames[source] : ""; }

bool ParseDeletedSource(std::string_view name, DeletedSource& out) {
    // Starting at 1 keeps None from being parsed as a source; out is left unchanged when no name
    // matches.
    for (uint8_t i = 1; i < kDeletedSourceCount; ++i)
        if (kNames[i] == name) {
            out = static_cast<DeletedSource>(i);
            return true;
        }
    return false;
}

std::string DeletedNote(uint8_t source, uint8_t notes) {
    std::string text;
    auto add = [&](std::string_view part) {
        if (!text.empty()) text += "; ";
        text += part;
    };
    // None, Inode and unknown values add no phrase, so such an entry without notes gives an empty
    // text.
    switch (static_cast<DeletedSource>(source)) {
        case DeletedSource::Journal: add("inode copy from the journal"); break;
        case DeletedSource::LeftoverExtents: add("extent records left in the freed inode"); break;
        case DeletedSource::Slack: add("name from directory record slack"); break;
        case DeletedSource::OlderGeneration: add("from an older generation of the file system's trees"); break;
        default: break;
    }
    // Phrases follow the order of these tests, not the bit values. Source 2 with notes 0x05 gives
    // "inode copy from the journal; size rounded up to whole blocks from the last extent; times
    // wiped".
    if (notes & kNoteSizeFromExtents) add("size rounded up to whole blocks from the last extent");
    if (notes & kNoteBlocksReused) add("some blocks were reused since the deletion; they are saved as zeros");
    if (notes & kNoteNoTimes) add("times wiped");
    if (notes & kNoteNameOnly) add("name only, no content left");
    if (notes & kNoteUnlinkedName) add("no deleted name found");
    if (notes & kNoteEarlierVersion) add("earlier version, from an older journal transaction");
    if (notes & kNoteInodeReused) add("its inode holds a newer file now");
    if (notes & kNoteReadAsZeros)
        add("every block read as zeros (discarded, as by a trim)");
    return text;
}

}  // namespace quendra
