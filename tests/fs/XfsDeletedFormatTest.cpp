// The decoders of what a freed XFS inode leaves behind: freed directory entries, judged by the
// offset tag that ends each entry, and inode items of the log in either byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/XfsFormat.h"

namespace quendra::test {
namespace {

using namespace xfs;

void PutBe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}
void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutEntry(std::vector<uint8_t>& b, size_t at, uint64_t ino, const char* name, uint16_t tag) {
    size_t n = std::strlen(name);
    PutBe(b, at, ino, 8);
    b[at + 8] = static_cast<uint8_t>(n);
    std::memcpy(&b[at + 9], name, n);
    b[at + 9 + n] = 1;  // file type
    PutBe(b, at + (n + 12 + 7) / 8 * 8 - 2, tag, 2);
}

// A version 5 data block: a live entry, then a freed region holding two removed entries (the
// first lost the high half of its number to the free tag, the second was merged in whole and
// its tag now holds the region's start), then free space to the end.
std::vector<uint8_t> DirBlock() {
    std::vector<uint8_t> b(4096, 0);
    PutBe(b, 0, kMagicData3, 4);
    PutEntry(b, 64, 0x100000085ull, "alpha", 64);
    PutEntry(b, 88, 0x100000086ull, "bravo1", 88);
    PutEntry(b, 112, 0x100000087ull, "cat", 112);
    PutBe(b, 88, 0xFFFF, 2);
    PutBe(b, 90, 40, 2);
    PutBe(b, 126, 88, 2);
    PutBe(b, 128, 0xFFFF, 2);
    PutBe(b, 130, 4096 - 128, 2);
    PutBe(b, 4094, 128, 2);
    return b;
}

std::vector<FreedName> Freed(const std::vector<uint8_t>& b) {
    std::vector<FreedName> out;
    WalkFreedDirEntries(Bytes(b.data(), b.size()), true, [&](const FreedName& f) { out.push_back(f); });
    return out;
}

TEST(XfsFreedEntries, NamesBehindTheFreeTagAreCheckedByTheirOffsetTag) {
    std::vector<uint8_t> b = DirBlock();
    std::vector<FreedName> found = Freed(b);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "bravo1");
    EXPECT_TRUE(found[0].lowHalfOnly);
    EXPECT_EQ(found[0].ino, 0x86u);
    EXPECT_EQ(found[1].name, "cat");
    EXPECT_FALSE(found[1].lowHalfOnly);
    EXPECT_EQ(found[1].ino, 0x100000087ull);

    // One field changed at a time: the entry it breaks is not taken, the rest still are.
    struct Case {
        const char* what;
        size_t at;
        uint64_t value;
        int bytes;
        std::vector<std::string> names;
    };
    for (const Case& c : {Case{"offset tag", 110, 96, 2, {"cat"}},
                          Case{"slash in a name", 97, '/', 1, {"cat"}},
                          Case{"zero name length", 96, 0, 1, {"cat"}},
                          Case{"region length", 90, 12, 2, {}}}) {
        std::vector<uint8_t> d = DirBlock();
        PutBe(d, c.at, c.value, c.bytes);
        std::vector<std::string> names;
        for (const FreedName& f : Freed(d)) names.emplace_back(f.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    // Logged pieces of a block are read wherever their entries lie.
    std::vector<std::string> anywhere;
    WalkDirEntriesAnywhere(Bytes(b.data(), b.size()), true, [&](const FreedName& f) { anywhere.emplace_back(f.name); });
    EXPECT_EQ(anywhere, (std::vector<std::string>{"alpha", "bravo1"}));
    EXPECT_EQ(DirBlockOwner(Bytes(b.data(), b.size())), 0u);
}

TEST(XfsLoggedInode, EitherByteOrderDecodesTheSame) {
    for (bool little : {true, false}) {
        auto put = [&](std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
            little ? PutLe(b, at, v, bytes) : PutBe(b, at, v, bytes);
        };
        std::vector<uint8_t> format(kIlfBytes, 0), core(kLogCoreV3, 0), fork(16, 0);
        put(format, 0, kLogItemInode, 2);
        put(format, 2, 3, 2);
        put(format, kIlfFields, kIlogCore | kIlogExtents, 4);
        put(format, kIlfIno, 98442, 8);
        put(core, 0, 0x494E, 2);
        put(core, 2, 0100644, 2);
        core[4] = 3;
        core[5] = kFormatExtents;
        put(core, 40, 1500000009, 4);  // mtime seconds, then nanoseconds
        put(core, 44, 250, 4);
        put(core, 56, 1200000, 8);
        put(core, 76, 1, 4);
        PutBe(fork, 8, (uint64_t{0x6040} << 21) | 293, 8);  // extents stay in disk order
        LoggedInode li;
        ASSERT_TRUE(DecodeLoggedInode(Bytes(format.data(), format.size()), Bytes(core.data(), core.size()),
                                      Bytes(fork.data(), fork.size()), li))
            << little;
        EXPECT_EQ(li.ino, 98442u);
        EXPECT_EQ(li.mode, 0100644);
        EXPECT_EQ(li.format, kFormatExtents);
        EXPECT_EQ(li.mtime, 1500000009);
        EXPECT_EQ(li.mtimeNs, 250u);
        EXPECT_EQ(li.size, 1200000u);
        EXPECT_EQ(li.extentCount, 1u);
        Extent e = DecodeExtent(Bytes(li.fork.data(), li.fork.size()));
        EXPECT_EQ(e.block, 0x6040u);
        EXPECT_EQ(e.count, 293u);
        // A core without the inode magic is not an inode.
        core[0] = core[1] = 0;
        EXPECT_FALSE(DecodeLoggedInode(Bytes(format.data(), format.size()), Bytes(core.data(), core.size()), Bytes(), li));
    }
}

}  // namespace
}  // namespace quendra::test
