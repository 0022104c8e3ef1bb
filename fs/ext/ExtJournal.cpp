/*
 * Turns the raw log area into an index of block copies, in passes that build on each other. The
 * first pass finds the header blocks and groups them by sequence; the pending run is then counted,
 * which fixes how sequences compare. With that order known, committed transactions claim their
 * data blocks from newest to oldest, and only then are copies and revokes taken. The block map,
 * the transactions and the claims are shared between these passes, so their order cannot be
 * changed. Reading a copy back later needs only the reader and the index entry.
 */
#include "fs/ext/ExtJournal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "core/Report.h"
#include "formats/ExtFormat.h"

namespace quendra::ext {

namespace {

// One entry of a descriptor block. It does not store where its data lies: that follows from its
// position among the tags, counted in log blocks after the descriptor.
struct Tag {
    uint64_t fsBlock = 0;
    uint32_t flags = 0;
    uint32_t checksum = 0;
};

// Gathers the header blocks that carry one sequence number. They are listed by block number, which
// differs from log order when the transaction wraps past the end of the log.
struct Transaction {
    std::vector<uint64_t> descriptors;  // journal blocks
    std::vector<uint64_t> revokes;
    bool committed = false;
    uint64_t commitBlock = 0;
    uint32_t v1Checksum = 0;  // valid when v1Present
    bool v1Present = false;
};

// Works for a single run. The geometry is a reference into the caller's index, so what run() reads
// from the superblock shows there even when it returns false.
class JournalParser {
public:
    JournalParser(const JournalBlockReader& read, JournalIndex& out) : m_read(read), m_out(out), m_g(out.geometry) {}

    bool run(uint64_t journalBlocks, uint32_t blockSize);

private:
    bool v2() const { return (m_g.incompat & kJournalIncompatCsumV2) != 0; }
    bool v3() const { return (m_g.incompat & kJournalIncompatCsumV3) != 0; }
    bool csum() const { return v2() || v3(); }
    bool wide() const { return (m_g.incompat & kJournalIncompat64Bit) != 0; }
    // Size of a tag without the UUID that may follow it. For example, 64-bit block numbers with v2
    // checksums give 8 + 4 + 2 = 14 bytes.
    uint64_t tagBytes() const { return v3() ? kTagV3Bytes : 8 + (wide() ? 4 : 0) + (v2() ? 2 : 0); }
    // The log is a ring that leaves out the blocks before first. With first = 1 and logEnd = 100,
    // block 99 is followed by block 1.
    uint64_t next(uint64_t n) const { return n + 1 >= m_g.logEnd ? m_g.first : n + 1; }
    uint64_t logLength() const { return m_g.logEnd - m_g.first; }
    bool isHeader(uint64_t n) const { return n < m_header.size() && m_header[n]; }
    bool readBlock(uint64_t n, std::vector<uint8_t>& buf) { return m_read(n, buf.data()); }
    bool tailRight(const std::vector<uint8_t>& block);
    std::vector<Tag> parseTags(const std::vector<uint8_t>& block) const;
    void takeTransaction(uint32_t sequence, const Transaction& t);
    bool v1ChecksumRight(const Transaction& t);

    const JournalBlockReader& m_read;
    JournalIndex& m_out;
    JournalGeometry& m_g;
    // CRC of the journal's UUID, the starting value of the v2 and v3 checksums, so blocks of
    // another journal do not match.
    uint32_t m_seed = 0;
    std::vector<bool> m_header;  // journal blocks that begin with the magic
    std::map<uint32_t, Transaction> m_transactions;
    // Journal block -> the sequence whose tag claims it (the newest claimant wins).
    std::map<uint64_t, uint32_t> m_claims;
};

// The stored checksum was made with its own field zeroed, so the sum is taken over a copy and the
// caller's block stays as read. Journals without v2 or v3 have no tail, and their blocks pass.
bool JournalParser::tailRight(const std::vector<uint8_t>& block) {
    if (!csum()) return true;
    const size_t at = block.size() - kJournalTailBytes;
    const uint32_t stored = Bytes(block.data(), block.size()).u32be(at);
    std::vector<uint8_t> copy = block;
    std::memset(copy.data() + at, 0, kJournalTailBytes);
    return Crc32c(m_seed, Bytes(copy.data(), copy.size())) == stored;
}

// The position in the returned list matters: tag i describes the block i + 1 steps after the
// descriptor, so callers must step once per tag.
std::vector<Tag> JournalParser::parseTags(const std::vector<uint8_t>& block) const {
    std::vector<Tag> tags;
    Bytes b(block.data(), block.size());
    const uint64_t space = block.size() - (csum() ? kJournalTailBytes : 0);
    const uint64_t bytes = tagBytes();
    // The bound keeps a whole tag inside the block and out of the checksum tail, even when no tag
    // carries the last-tag flag.
    for (uint64_t at = kJournalHeaderBytes; at + bytes <= space;) {
        Tag t;
        t.fsBlock = b.u32be(at + kTagBlockNr);
        if (v3()) {
            t.flags = b.u32be(at + kTagV3Flags);
            t.checksum = b.u32be(at + kTagV3Checksum);
        } else {
            t.flags = b.u16be(at + kTagFlags);
            t.checksum = b.u16be(at + kTagChecksum);
        }
        if (wide()) t.fsBlock |= static_cast<uint64_t>(b.u32be(at + (v3() ? kTagV3BlockNrHigh : kTagBlockNrHigh))) << 32;
        tags.push_back(t);
        at += bytes;
        // A tag without the same-UUID flag is followed by a UUID, so the step to the next tag
        // varies within one block.
        if (!(t.flags & kTagFlagSameUuid)) at += kTagUuidBytes;
        if (t.flags & kTagFlagLastTag) break;
    }
    return tags;
}

// With the v1 feature the commit block holds a CRC-32 over the transaction's descriptor and
// data blocks, in log order, as they lie in the journal.
bool JournalParser::v1ChecksumRight(const Transaction& t) {
    if (!t.v1Present) return true;
    std::vector<uint64_t> order = t.descriptors;
    const uint64_t len = logLength();
    // Steps from n forward to the commit block around the ring. With a log of 100 blocks and the
    // commit at 3, a descriptor at 98 is (3 + 100 - 98) % 100 = 5 behind and one at 2 is 1 behind,
    // so 98 is summed first.
    auto behind = [&](uint64_t n) { return (t.commitBlock + len - n) % len; };
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return behind(a) > behind(b); });
    std::vector<uint8_t> buf(m_g.blockSize);
    uint32_t crc = ~0u;
    for (uint64_t d : order) {
        if (!readBlock(d, buf)) return false;
        crc = Crc32Be(crc, Bytes(buf.data(), buf.size()));
        // The tags are parsed before the loop because the data blocks are read into the same
        // buffer.
        const std::vector<Tag> tags = parseTags(buf);
        uint64_t n = d;
        for (size_t i = 0; i < tags.size(); ++i) {
            n = next(n);
            // One unreadable block leaves the sum unknown, so the whole transaction is refused.
            if (!readBlock(n, buf)) return false;
            crc = Crc32Be(crc, Bytes(buf.data(), buf.size()));
        }
    }
    return crc == t.v1Checksum;
}

// Needs the claims of all transactions to be in place. A failed commit drops the transaction
// whole, while a bad descriptor, revoke or data block costs only what it holds.
void JournalParser::takeTransaction(uint32_t sequence, const Transaction& t) {
    if (!t.committed || !v1ChecksumRight(t)) {
        ++m_out.rejectedTransactions;
        return;
    }
    std::vector<uint8_t> desc(m_g.blockSize), data(m_g.blockSize);
    bool took = false;
    for (uint64_t d : t.descriptors) {
        if (!readBlock(d, desc) || !tailRight(desc)) continue;
        uint64_t n = d;
        for (const Tag& tag : parseTags(desc)) {
            // Stepping comes before the tests so that a skipped tag still uses up its block and
            // the later tags stay matched to theirs.
            n = next(n);
            // The data of a descriptor runs up to the next block that is not data; a header
            // there means a later transaction wrote over the rest.
            if (isHeader(n) || n == d) break;
            // Claims were made newest first, so a different sequence here is a newer transaction
            // whose data now fills the block.
            auto claim = m_claims.find(n);
            if (claim != m_claims.end() && claim->second != sequence) {
                ++m_out.rejectedBlocks;
                continue;
            }
            if (csum()) {
                if (!readBlock(n, data)) continue;
                uint8_t seq[4] = {static_cast<uint8_t>(sequence >> 24), static_cast<uint8_t>(sequence >> 16),
                                  static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
                // The sum covers the sequence as four big-endian bytes and then the data, so the
                // same content logged under another sequence does not match.
                uint32_t c = Crc32c(Crc32c(m_seed, Bytes(seq, 4)), Bytes(data.data(), data.size()));
                // Tags before v3 have room for only the low 16 bits of the sum.
                if (!v3()) c &= 0xFFFF;
                if (c != tag.checksum) {
                    ++m_out.rejectedBlocks;
                    continue;
                }
            }
            m_out.copies[tag.fsBlock].push_back({sequence, n, (tag.flags & kTagFlagEscape) != 0});
            took = true;
        }
    }
    for (uint64_t r : t.revokes) {
        if (!readBlock(r, desc) || !tailRight(desc)) continue;
        Bytes b(desc.data(), desc.size());
        // The count is in bytes from the start of the block, header included. It is cut to the
        // usable space so that a damaged count cannot lead past the block.
        const uint64_t used = std::min<uint64_t>(b.u32be(kRevokeCount), desc.size() - (csum() ? kJournalTailBytes : 0));
        const uint64_t record = wide() ? 8 : 4;
        for (uint64_t at = kRevokeHeaderBytes; at + record <= used; at += record) {
            const uint64_t block = wide() ? b.u64be(at) : b.u32be(at);
            auto [it, added] = m_out.revoked.emplace(block, sequence);
            if (!added && m_out.newer(sequence, it->second)) it->second = sequence;
        }
    }
    // A transaction that gave only revokes is counted neither as taken nor as rejected.
    if (took) ++m_out.transactions;
}

// The result is false only for an unusable superblock or geometry. Cancelling returns true with
// whatever has been gathered so far.
bool JournalParser::run(uint64_t journalBlocks, uint32_t blockSize) {
    if (blockSize < 1024 || journalBlocks < 2) return false;
    m_g.blockSize = blockSize;
    std::vector<uint8_t> buf(blockSize);
    if (!readBlock(0, buf)) return false;
    Bytes sb(buf.data(), buf.size());
    const uint32_t type = sb.u32be(kJhBlockType);
    if (sb.u32be(kJhMagic) != kJournalMagic || (type != kJournalSuperV1 && type != kJournalSuperV2)) return false;
    if (sb.u32be(kJsBlockSize) != blockSize) return false;
    // The superblock's length is believed only as far as the inode maps blocks.
    m_g.maxLen = std::min<uint64_t>(sb.u32be(kJsMaxLen), journalBlocks);
    m_g.first = sb.u32be(kJsFirst);
    m_g.sequence = sb.u32be(kJsSequence);
    m_g.start = sb.u32be(kJsStart);
    // A version 1 superblock leaves the features and UUID at zero, which selects short tags and no
    // checksums.
    if (type == kJournalSuperV2) {
        m_g.compat = sb.u32be(kJsFeatureCompat);
        m_g.incompat = sb.u32be(kJsFeatureIncompat);
        std::memcpy(m_g.uuid, buf.data() + kJsUuid, kJsUuidBytes);
    }
    m_g.logEnd = m_g.maxLen;
    if (m_g.incompat & kJournalIncompatFastCommit) {
        uint64_t fc = sb.u32be(kJsNumFcBlocks);
        if (fc == 0) fc = kJsDefaultFcBlocks;
        // With maxLen 8192 and 256 fast-commit blocks the log ends at 7936. An area as large as
        // the journal gives 0 instead of wrapping below zero, and the next test refuses it.
        m_g.logEnd = fc < m_g.maxLen ? m_g.maxLen - fc : 0;
    }
    // Guarantees at least one log block, which the modulo in v1ChecksumRight and the wrap in
    // next() rely on.
    if (m_g.first == 0 || m_g.first >= m_g.logEnd) return false;
    m_seed = Crc32c(~0u, Bytes(m_g.uuid, sizeof m_g.uuid));

    // One pass over the log: where every header block lies, and what each transaction has.
    m_header.assign(m_g.logEnd, false);
    for (uint64_t n = m_g.first; n < m_g.logEnd; ++n) {
        if ((n & 1023) == 0 && Cancelled()) return true;
        if (!readBlock(n, buf)) continue;
        Bytes b(buf.data(), buf.size());
        if (b.u32be(kJhMagic) != kJournalMagic) continue;
        // Set before the type is looked at, since a header of any type ends a run of data.
        m_header[n] = true;
        const uint32_t sequence = b.u32be(kJhSequence);
        switch (b.u32be(kJhBlockType)) {
            case kJournalDescriptor:
                m_transactions[sequence].descriptors.push_back(n);
                break;
            case kJournalRevoke:
                m_transactions[sequence].revokes.push_back(n);
                break;
            case kJournalCommit: {
                if (v3() || v2()) {
                    std::vector<uint8_t> copy = buf;
                    std::memset(copy.data() + kCommitChecksum, 0, 4);
                    // A commit block that fails its checksum is passed over before the transaction
                    // is touched, so without another valid commit the transaction stays
                    // uncommitted.
                    if (Crc32c(m_seed, Bytes(copy.data(), copy.size())) != b.u32be(kCommitChecksum)) break;
                }
                Transaction& t = m_transactions[sequence];
                t.committed = true;
                t.commitBlock = n;
                if ((m_g.compat & kJournalCompatChecksum) && b.u8(kCommitChecksumType) == kCommitCrc32 &&
                    b.u8(kCommitChecksumSize) == 4) {
                    t.v1Present = true;
                    t.v1Checksum = b.u32be(kCommitChecksum);
                }
                break;
            }
            default:
                break;
        }
    }

    // A clean log holds only transactions before the superblock's sequence. One still to be
    // written back holds the pending ones from it on, one after the other.
    m_out.nextSequence = m_g.sequence;
    m_out.pendingFrom = m_g.sequence;
    if (m_g.start != 0) {
        // With sequence 50 and commits for 50, 51 and 52 but not 53, this ends with nextSequence
        // 53 and pendingCount 3. The bound on the count stops the walk even if the sequences wrap.
        for (auto t = m_transactions.find(m_out.nextSequence);
             t != m_transactions.end() && t->second.committed && m_out.pendingCount < m_transactions.size();
             t = m_transactions.find(m_out.nextSequence)) {
            ++m_out.nextSequence;
            ++m_out.pendingCount;
        }
    }

    // Newest transaction first: each journal block belongs to the newest descriptor whose run
    // reaches it; older claims on it are copies that were written over.
    std::vector<uint32_t> order;
    order.reserve(m_transactions.size());
    for (const auto& [sequence, t] : m_transactions) order.push_back(sequence);
    // Relies on nextSequence being final. If it is 53, sequence 52 has age 0 and 40 has age 12,
    // while a stray 60 wraps to a huge age and sorts as the oldest.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return m_out.newer(a, b); });
    for (uint32_t sequence : order) {
        const Transaction& t = m_transactions[sequence];
        if (!t.committed) continue;
        for (uint64_t d : t.descriptors) {
            if (!readBlock(d, buf)) continue;
            uint64_t n = d;
            for (size_t i = parseTags(buf).size(); i > 0; --i) {
                n = next(n);
                if (isHeader(n) || n == d) break;
                // emplace leaves an existing claim alone, so the first claimant, the newest, keeps
                // the block.
                m_claims.emplace(n, sequence);
            }
        }
    }
    for (uint32_t sequence : order) {
        if (Cancelled()) break;
        takeTransaction(sequence, m_transactions[sequence]);
    }
    // The stable sort keeps the order in which copies of one transaction were taken.
    for (auto& [block, list] : m_out.copies)
        std::stable_sort(list.begin(), list.end(),
                         [&](const JournalCopy& a, const JournalCopy& b) { return m_out.newer(a.sequence, b.sequence); });
    return true;
}

}  // namespace

// The index is reset before the parser binds to it, so nothing from an earlier journal survives,
// even on failure.
bool ParseJournal(const JournalBlockReader& read, uint64_t journalBlocks, uint32_t blockSize, JournalIndex& out) {
    out = JournalIndex{};
    JournalParser parser(read, out);
    return parser.run(journalBlocks, blockSize);
}

bool ReadJournalCopy(const JournalBlockReader& read, const JournalCopy& copy, uint8_t* out) {
    if (!read(copy.journalBlock, out)) return false;
    // Data that began with the magic would look like a header in the log, so its first four bytes
    // were zeroed there. They are restored in big-endian order, as the journal stores its numbers.
    if (copy.escaped) {
        out[0] = static_cast<uint8_t>(kJournalMagic >> 24);
        out[1] = static_cast<uint8_t>(kJournalMagic >> 16);
        out[2] = static_cast<uint8_t>(kJournalMagic >> 8);
        out[3] = static_cast<uint8_t>(kJournalMagic);
    }
    return true;
}

}  // namespace quendra::ext
