#pragma once
// Where a deleted entry was found, and what the operator should know about how far its content
// can be trusted. Both sit on the entry (source, recoveryNotes); 0 on live entries.
#include <cstdint>
#include <string>
#include <string_view>

namespace quendra {

enum class DeletedSource : uint8_t {
    None = 0,
    Inode = 1,            // the inode still holds its size and block map (older kernels)
    Journal = 2,          // a copy of the inode in the file-system journal
    LeftoverExtents = 3,  // extent records the kernel left in a freed inode's data fork
    Slack = 4,            // a name found in the slack of a live directory record
    OlderGeneration = 5,  // an older generation of a copy-on-write tree (Btrfs) still names it
};
inline constexpr uint8_t kDeletedSourceCount = 6;

// "inode", "journal", "leftover-extents", "slack", "older-generation"; "" for None and unknown
// values.
std::string_view DeletedSourceName(uint8_t source);
// The source of a deleted entry as shown: entries of engines that do not set one came from
// their inode.
inline uint8_t ShownSource(uint8_t source) { return source == 0 ? static_cast<uint8_t>(DeletedSource::Inode) : source; }
// By name; false for a name that is no source.
bool ParseDeletedSource(std::string_view name, DeletedSource& out);

// recoveryNotes bits.
inline constexpr uint8_t kNoteSizeFromExtents = 0x01;  // size is the end of the last extent, rounded to blocks
inline constexpr uint8_t kNoteBlocksReused = 0x02;     // some blocks now belong to the file system again
inline constexpr uint8_t kNoteNoTimes = 0x04;          // the times were wiped with the inode
inline constexpr uint8_t kNoteNameOnly = 0x08;         // a name without content to recover
inline constexpr uint8_t kNoteUnlinkedName = 0x10;     // no deleted name was found for it
inline constexpr uint8_t kNoteReadAsZeros = 0x20;      // saved: every byte read as zero (discarded blocks)
inline constexpr uint8_t kNoteEarlierVersion = 0x40;   // an older state of a file, from an older journal copy
inline constexpr uint8_t kNoteInodeReused = 0x80;      // a deleted file whose inode holds a newer file now

// One line for the operator; "" when there is nothing to say.
std::string DeletedNote(uint8_t source, uint8_t notes);

// A save must not pass these off as the file as it was.
inline bool ContentIncomplete(uint8_t notes) { return (notes & (kNoteBlocksReused | kNoteNameOnly)) != 0; }

}  // namespace quendra
