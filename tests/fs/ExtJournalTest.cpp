// The journal walk over small journals laid out block by block, one per tag form and checksum
// version (the kernel-made fixtures cover the forms today's kernels write; older forms and
// damage are made here): copies found newest first, escaped blocks restored, revokes read,
// and what a checksum, a missing commit or a later transaction rules out left out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/ExtFormat.h"
#include "fs/ext/ExtJournal.h"

using namespace quendra;
using namespace quendra::ext;

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint64_t kWideBlock = 0x100000064ull;

struct Form {
    const char* name;
    uint32_t compat;
    uint32_t incompat;
};

class Journal {
public:
    explicit Journal(Form f) : m_f(f), m_blocks(16, std::vector<uint8_t>(kBlock, 0)) {
        auto& sb = m_blocks[0];
        header(sb, kJournalSuperV2, 0);
        put32(sb, kJsBlockSize, kBlock);
        put32(sb, kJsMaxLen, 16);
        put32(sb, kJsFirst, 1);
        put32(sb, kJsSequence, 10);
        put32(sb, kJsFeatureCompat, f.compat);
        put32(sb, kJsFeatureIncompat, f.incompat | kJournalIncompatRevoke);
        for (int i = 0; i < 16; ++i) sb[kJsUuid + i] = static_cast<uint8_t>(0xA0 + i);
        m_seed = Crc32c(~0u, Bytes(sb.data() + kJsUuid, 16));
    }

    bool v2() const { return m_f.incompat & kJournalIncompatCsumV2; }
    bool v3() const { return m_f.incompat & kJournalIncompatCsumV3; }
    bool wide() const { return m_f.incompat & kJournalIncompat64Bit; }
    uint64_t tagBytes() const { return v3() ? 16 : 8 + (wide() ? 4 : 0) + (v2() ? 2 : 0); }

    // A descriptor at block at, its data in the blocks after it, then a commit.
    void transaction(uint32_t seq, uint64_t at, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& data,
                     bool commit = true) {
        auto& d = m_blocks[at];
        header(d, kJournalDescriptor, seq);
        uint64_t p = kJournalHeaderBytes;
        uint32_t v1 = ~0u;
        std::vector<std::vector<uint8_t>> logged;
        for (size_t i = 0; i < data.size(); ++i) {
            std::vector<uint8_t> block = data[i].second;
            uint32_t flags = i == 0 ? 0 : kTagFlagSameUuid;
            if (i + 1 == data.size()) flags |= kTagFlagLastTag;
            if (Bytes(block.data(), block.size()).u32be(0) == kJournalMagic) {
                flags |= kTagFlagEscape;
                std::memset(block.data(), 0, 4);
            }
            uint8_t seqBytes[4] = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
            uint32_t csum = Crc32c(Crc32c(m_seed, Bytes(seqBytes, 4)), Bytes(block.data(), block.size()));
            put32(d, p, static_cast<uint32_t>(data[i].first));
            if (v3()) {
                put32(d, p + 4, flags);
                put32(d, p + 8, static_cast<uint32_t>(data[i].first >> 32));
                put32(d, p + 12, csum);
            } else {
                put16(d, p + 4, v2() ? static_cast<uint16_t>(csum) : 0);
                put16(d, p + 6, static_cast<uint16_t>(flags));
                if (wide()) put32(d, p + 8, static_cast<uint32_t>(data[i].first >> 32));
            }
            p += tagBytes() + (i == 0 ? 16 : 0);
            m_blocks[at + 1 + i] = block;
            logged.push_back(block);
        }
        if (v2() || v3()) put32(d, kBlock - 4, Crc32c(m_seed, Bytes(d.data(), d.size())));
        v1 = Crc32Be(v1, Bytes(d.data(), d.size()));
        for (const auto& b : logged) v1 = Crc32Be(v1, Bytes(b.data(), b.size()));
        if (!commit) return;
        auto& c = m_blocks[at + 1 + data.size()];
        header(c, kJournalCommit, seq);
        if (m_f.compat & kJournalCompatChecksum) {
            c[kCommitChecksumType] = kCommitCrc32;
            c[kCommitChecksumSize] = 4;
            put32(c, kCommitChecksum, v1);
        } else if (v2() || v3()) {
            put32(c, kCommitChecksum, Crc32c(m_seed, Bytes(c.data(), c.size())));
        }
    }

    void revoke(uint32_t seq, uint64_t at, uint64_t block) {
        auto& r = m_blocks[at];
        header(r, kJournalRevoke, seq);
        uint64_t p = kRevokeHeaderBytes;
        if (wide()) {
            put32(r, p, static_cast<uint32_t>(block >> 32));
            put32(r, p + 4, static_cast<uint32_t>(block));
            p += 8;
        } else {
            put32(r, p, static_cast<uint32_t>(block));
            p += 4;
        }
        put32(r, kRevokeCount, static_cast<uint32_t>(p));
        if (v2() || v3()) put32(r, kBlock - 4, Crc32c(m_seed, Bytes(r.data(), r.size())));
    }

    JournalBlockReader reader() {
        return [this](uint64_t n, uint8_t* out) {
            if (n >= m_blocks.size()) return false;
            std::memcpy(out, m_blocks[n].data(), kBlock);
            return true;
        };
    }
    std::vector<uint8_t>& block(uint64_t n) { return m_blocks[n]; }

    static void header(std::vector<uint8_t>& b, uint32_t type, uint32_t seq) {
        put32(b, kJhMagic, kJournalMagic);
        put32(b, kJhBlockType, type);
        put32(b, kJhSequence, seq);
    }

private:
    static void put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    static void put16(std::vector<uint8_t>& b, uint64_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
    }

    Form m_f;
    std::vector<std::vector<uint8_t>> m_blocks;
    uint32_t m_seed = 0;
};

std::vector<uint8_t> Filled(uint8_t v) { return std::vector<uint8_t>(kBlock, v); }

// Transaction 8 logs block A and an escaped block B and revokes 300; transaction 9 logs A
// again.
Journal Sample(Form f, uint64_t& b) {
    Journal j(f);
    b = j.wide() ? kWideBlock : 200;
    std::vector<uint8_t> escaped = Filled(0x22);
    escaped[0] = 0xC0, escaped[1] = 0x3B, escaped[2] = 0x39, escaped[3] = 0x98;
    j.revoke(8, 1, 300);
    j.transaction(8, 2, {{100, Filled(0x11)}, {b, escaped}});
    j.transaction(9, 6, {{100, Filled(0x33)}});
    return j;
}

const Form kForms[] = {
    {"plain", 0, 0},
    {"64bit", 0, kJournalIncompat64Bit},
    {"v1", kJournalCompatChecksum, 0},
    {"v2", 0, kJournalIncompatCsumV2},
    {"v2_64bit", 0, kJournalIncompatCsumV2 | kJournalIncompat64Bit},
    {"v3", 0, kJournalIncompatCsumV3},
    {"v3_64bit", 0, kJournalIncompatCsumV3 | kJournalIncompat64Bit},
};

}  // namespace

TEST(ExtJournal, EveryTagFormGivesTheCopiesNewestFirst) {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.name);
        uint64_t b = 0;
        Journal j = Sample(f, b);
        JournalIndex index;
        ASSERT_TRUE(ParseJournal(j.reader(), 16, kBlock, index));
        EXPECT_EQ(index.transactions, 2u);
        EXPECT_EQ(index.rejectedBlocks + index.rejectedTransactions, 0u);
        ASSERT_EQ(index.copies.size(), 2u);
        const auto& a = index.copies.at(100);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].sequence, 9u);
        EXPECT_EQ(a[0].journalBlock, 7u);
        EXPECT_EQ(a[1].sequence, 8u);
        ASSERT_EQ(index.copies.at(b).size(), 1u);
        std::vector<uint8_t> got(kBlock);
        ASSERT_TRUE(ReadJournalCopy(j.reader(), index.copies.at(b)[0], got.data()));
        EXPECT_EQ(Bytes(got.data(), got.size()).u32be(0), kJournalMagic);  // the escaped magic is back
        EXPECT_EQ(got[4], 0x22);
        EXPECT_EQ(index.revoked.at(300), 8u);
    }
}

// A changed data byte: a tag checksum drops that copy, the v1 commit checksum the whole
// transaction, and without checksums the copy stays. A missing commit drops a transaction;
// a header where a descriptor's data should be means a later transaction wrote there.
TEST(ExtJournal, WhatTheJournalRulesOutIsLeftOut) {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.name);
        uint64_t b = 0;
        Journal j = Sample(f, b);
        j.block(4)[100] ^= 1;  // block B's copy
        JournalIndex index;
        ASSERT_TRUE(ParseJournal(j.reader(), 16, kBlock, index));
        const bool tagSums = j.v2() || j.v3();
        const bool v1 = f.compat & kJournalCompatChecksum;
        EXPECT_EQ(index.copies.count(b), tagSums || v1 ? 0u : 1u);
        EXPECT_EQ(index.rejectedBlocks, tagSums ? 1u : 0u);
        EXPECT_EQ(index.rejectedTransactions, v1 ? 1u : 0u);
        EXPECT_EQ(index.copies.at(100).size(), v1 ? 1u : 2u);

        Journal uncommitted = Sample(f, b);
        uncommitted.block(8) = Filled(0);
        ASSERT_TRUE(ParseJournal(uncommitted.reader(), 16, kBlock, index));
        ASSERT_EQ(index.copies.at(100).size(), 1u);
        EXPECT_EQ(index.copies.at(100)[0].sequence, 8u);

        Journal over = Sample(f, b);
        Journal::header(over.block(4), kJournalCommit, 3);
        ASSERT_TRUE(ParseJournal(over.reader(), 16, kBlock, index));
        EXPECT_EQ(index.copies.count(b), 0u);
    }
}

// The superblock must match the block size, and its length is believed only as far as the
// journal inode reaches: a descriptor beyond it is never read.
TEST(ExtJournal, SuperblockIsCheckedAndItsLengthBounded) {
    uint64_t b = 0;
    Journal j = Sample(kForms[0], b);
    JournalIndex index;
    EXPECT_FALSE(ParseJournal(j.reader(), 16, 4096, index));
    EXPECT_TRUE(ParseJournal(j.reader(), 5, kBlock, index));
    EXPECT_EQ(index.geometry.logEnd, 5u);
    EXPECT_EQ(index.copies.count(100), 0u);  // transaction 8's commit lies past the end
    j.block(0)[0] ^= 0xFF;
    EXPECT_FALSE(ParseJournal(j.reader(), 16, kBlock, index));
}
