#pragma once
// The ext3/4 journal (jbd2) read as a record of block copies: which file-system block was
// logged in which transaction, and where in the journal its copy lies. The whole log area is
// walked, not only the part a replay would use: copies from transactions long checkpointed
// are what deleted files are recovered from. A copy counts only when its transaction checks
// out (commit block found, checksums right where the journal has them) and no newer
// transaction wrote over the journal block it sits in.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/Bytes.h"
#include "formats/Crc.h"

namespace quendra::ext {

struct JournalCopy {
    uint32_t sequence = 0;
    uint64_t journalBlock = 0;  // block of the journal (0 is its superblock)
    bool escaped = false;       // began with the journal magic, which the log holds as zeros
};

struct JournalGeometry {
    uint32_t blockSize = 0;
    uint64_t maxLen = 0;   // blocks the journal superblock claims, cut to what the inode maps
    uint64_t first = 0;    // first log block
    uint64_t logEnd = 0;   // one past the last log block (the fast-commit area lies beyond)
    uint32_t sequence = 0; // the next transaction the journal expects
    uint64_t start = 0;    // 0 when every transaction has been written to the file system
    uint32_t compat = 0;
    uint32_t incompat = 0;
    uint8_t uuid[16] = {};
};

struct JournalIndex {
    JournalGeometry geometry;
    // File-system block -> its copies, newest first.
    std::map<uint64_t, std::vector<JournalCopy>> copies;
    // File-system block -> the newest transaction that revoked it (freed it as metadata).
    std::map<uint64_t, uint32_t> revoked;
    // With a log not yet written back (start != 0), transactions from the superblock's sequence
    // on are pending: the file system's own blocks are older than their copies.
    uint32_t nextSequence = 0;    // one past the newest transaction the log holds
    uint32_t pendingFrom = 0;
    uint32_t pendingCount = 0;
    uint32_t transactions = 0;    // transactions whose blocks were taken
    uint32_t rejectedBlocks = 0;  // copies dropped: checksum wrong or written over
    uint32_t rejectedTransactions = 0;

    // Sequences compare modulo 2^32 (they wrap): the fewer steps behind the log's next
    // sequence, the newer.
    uint32_t age(uint32_t sequence) const { return nextSequence - 1 - sequence; }
    bool newer(uint32_t a, uint32_t b) const { return age(a) < age(b); }
    bool pending(uint32_t sequence) const { return sequence - pendingFrom < pendingCount; }
};

// Reads journal block n (0 <= n < the journal's length) into out (one block). False when
// unreadable.
using JournalBlockReader = std::function<bool(uint64_t n, uint8_t* out)>;

// Walks a journal of journalBlocks blocks. False when block 0 is no journal superblock of this
// block size (or the journal is too short to hold a log).
bool ParseJournal(const JournalBlockReader& read, uint64_t journalBlocks, uint32_t blockSize, JournalIndex& out);

// A copy as the file system had it (the escaped magic put back). False when unreadable.
bool ReadJournalCopy(const JournalBlockReader& read, const JournalCopy& copy, uint8_t* out);

// The checksums jbd2 uses (formats/Crc.h).
using quendra::Crc32Be;
using quendra::Crc32c;

}  // namespace quendra::ext
