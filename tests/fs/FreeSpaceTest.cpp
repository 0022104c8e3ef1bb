// Free-space extraction of real file systems, checked against what the file systems' own tools
// (dumpe2fs, xfs_db freesp) or the bitmap say is free: packed, the output is the free ranges one
// after the other; with --keep-layout it has the file system's size, the free ranges
// byte for byte in place, zeros elsewhere, and holes where space is in use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "core/Bytes.h"
#include "devices/Device.h"
#include "fs/FreeSpace.h"
#include "fs/ExtImage.h"
#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

struct Range {
    uint64_t start = 0, length = 0;  // bytes from the file-system start
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Noise(size_t n, uint32_t seed) {
    std::string s;
    for (uint32_t x = seed; s.size() < n;) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 16));
    }
    return s;
}

// "Free blocks: 2370-8192, 8200" lines of every group, as byte ranges.
std::vector<Range> DumpE2fsFree(const std::string& image, uint64_t& freeBlocks, bool& uninit) {
    RunResult r = test::Run({"dumpe2fs", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    uint64_t blockSize = 0;
    if (std::regex_search(r.out, m, std::regex("Block size: +([0-9]+)"))) blockSize = std::stoull(m[1]);
    // With bigalloc a range ends at the first block of its last cluster.
    uint64_t ratio = 1;
    if (std::regex_search(r.out, m, std::regex("Cluster size: +([0-9]+)"))) ratio = std::stoull(m[1]) / blockSize;
    if (std::regex_search(r.out, m, std::regex("\nFree blocks: +([0-9]+)"))) freeBlocks = std::stoull(m[1]);
    uninit = Has(r.out, "BLOCK_UNINIT");
    std::vector<Range> out;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex item("([0-9]+)(-([0-9]+))?");
    while (std::getline(lines, line)) {
        auto at = line.find("  Free blocks: ");
        if (at != 0) continue;
        std::string list = line.substr(15);
        for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it) {
            uint64_t a = std::stoull((*it)[1]), b = ((*it)[3].matched ? std::stoull((*it)[3]) : a) + ratio - 1;
            out.push_back({a * blockSize, (b - a + 1) * blockSize});
        }
    }
    return out;
}

// xfs_db "freesp -d": one "agno agbno len" line per free extent: the records of the
// by-block-number trees and the blocks of the AG free lists.
std::vector<Range> XfsDbFree(const std::string& image) {
    RunResult geo = test::Run({"xfs_db", "-r", "-c", "sb 0", "-c", "p agblocks", "-c", "p blocksize", image});
    std::smatch m;
    uint64_t agBlocks = 0, blockSize = 0;
    if (std::regex_search(geo.out, m, std::regex("agblocks = ([0-9]+)"))) agBlocks = std::stoull(m[1]);
    if (std::regex_search(geo.out, m, std::regex("blocksize = ([0-9]+)"))) blockSize = std::stoull(m[1]);
    EXPECT_GT(agBlocks * blockSize, 0u) << geo.out << geo.err;
    RunResult r = test::Run({"xfs_db", "-r", "-c", "freesp -d", image});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Range> out;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex record("^ *([0-9]+) +([0-9]+) +([0-9]+) *$");
    while (std::getline(lines, line)) {
        if (Has(line, "from")) break;  // the histogram follows the records
        if (std::regex_match(line, m, record))
            out.push_back({(std::stoull(m[1]) * agBlocks + std::stoull(m[2])) * blockSize, std::stoull(m[3]) * blockSize});
    }
    std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    return out;
}

// The ReiserFS bitmaps read directly: bitmap i at block i × 8 × B (the first after the superblock).
std::vector<Range> ReiserBitmapFree(const std::string& bytes, uint64_t& sbFree) {
    Bytes b(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const uint64_t count = b.u32le(65536), B = b.u16le(65536 + 0x2C);
    sbFree = b.u32le(65536 + 4);
    std::vector<Range> out;
    for (uint64_t block = 0; block < count; ++block) {
        const uint64_t i = block / (8 * B), bit = block % (8 * B);
        const uint64_t at = (i == 0 ? 65536 / B + 1 : i * 8 * B) * B;
        if ((b.u8(at + bit / 8) >> (bit % 8)) & 1) continue;
        if (!out.empty() && out.back().start + out.back().length == block * B) {
            out.back().length += B;
        } else {
            out.push_back({block * B, B});
        }
    }
    return out;
}

uint64_t Total(const std::vector<Range>& ranges) {
    uint64_t n = 0;
    for (const auto& r : ranges) n += r.length;
    return n;
}

// Both modes on partition 0 of image, whose file system starts at byte 0 and spans fsBytes.
void CheckBothModes(const fs::path& dir, const std::string& image, const std::vector<Range>& free, uint64_t fsBytes,
                    const std::string& mustContain = {}) {
    ASSERT_FALSE(free.empty());
    const std::string source = ReadFileBytes(image);
    std::string packed, layout(fsBytes, '\0');
    for (const Range& r : free) {
        packed += source.substr(r.start, r.length);
        std::copy_n(source.begin() + r.start, r.length, layout.begin() + r.start);
    }
    const std::string out0 = (dir / "packed.img").string(), out1 = (dir / "layout.img").string();
    RunResult r = test::Run({QuendraCli(), "freespace", image, "-p", "0", "--out", out0});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "free space completed")) << r.err;
    const std::string got0 = ReadFileBytes(out0);
    EXPECT_EQ(got0.size(), Total(free));
    EXPECT_TRUE(got0 == packed) << "packed output differs from the free ranges back to back";
    if (!mustContain.empty()) {
        EXPECT_TRUE(Has(got0, mustContain)) << "the deleted file's bytes are not in the free space";
    }

    r = test::Run({QuendraCli(), "freespace", image, "-p", "0", "--out", out1, "--keep-layout"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got1 = ReadFileBytes(out1);
    EXPECT_EQ(got1.size(), fsBytes);
    EXPECT_TRUE(got1 == layout) << "layout output: free ranges in place, zeros elsewhere";
    // Holes, not written zeros: at most the free bytes are allocated, plus the destination's
    // block rounding at each end of a range.
    struct stat st {};
    ASSERT_EQ(::stat(out1.c_str(), &st), 0);
    EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, Total(free) + free.size() * 8192);
}

TEST(FreeSpace, ExtWithUninitialisedGroupsAndMetaGroupsMatchesDumpe2fs) {
    if (!RequireTool("mke2fs") || !RequireTool("dumpe2fs") || !RequireTool("debugfs")) return;
    struct Case {
        const char* type;
        const char* block;
        const char* groupBlocks;  // empty: mke2fs's own
        const char* size;
        const char* features;
        bool uninit;  // mke2fs leaves groups with BLOCK_UNINIT
    };
    const Case cases[] = {
        {"ext4", "1024", "8192", "64M", "^meta_bg", true},
        {"ext4", "4096", "8192", "160M", "^meta_bg", true},
        {"ext4", "1024", "8192", "64M", "meta_bg,^resize_inode", true},  // descriptors spread over meta groups
        {"ext2", "4096", "8192", "64M", "^meta_bg", false},
        {"ext4", "1024", "", "64M", "bigalloc", false},  // one bit per cluster of 16 blocks (-C 16384)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.block + " " + c.features);
        TempDir dir;
        fs::create_directories(dir / "tree" / "docs");
        const std::string deleted = Noise(300000, 7);
        WriteFileBytes(dir / "tree" / "docs" / "gone.bin", deleted);
        WriteFileBytes(dir / "tree" / "kept.bin", Noise(2 << 20, 9));
        WriteFileBytes(dir / "tree" / "small.txt", "small");
        const std::string image = (dir / "ext4.img").string();
        std::vector<std::string> mke2fs = {"mke2fs", "-q", "-F", "-t", c.type, "-b", c.block, "-O", c.features};
        if (*c.groupBlocks) mke2fs.insert(mke2fs.end(), {"-g", c.groupBlocks});
        if (std::string(c.features) == "bigalloc") mke2fs.insert(mke2fs.end(), {"-C", "16384"});
        mke2fs.insert(mke2fs.end(), {"-d", (dir / "tree").string(), image, c.size});
        ASSERT_TRUE(MustRun(mke2fs));
        ASSERT_TRUE(MustRun({"debugfs", "-w", "-R", "rm /docs/gone.bin", image}));
        uint64_t freeBlocks = 0;
        bool uninit = false;
        std::vector<Range> free = DumpE2fsFree(image, freeBlocks, uninit);
        EXPECT_EQ(uninit, c.uninit) << "BLOCK_UNINIT groups";
        EXPECT_EQ(Total(free), freeBlocks * std::stoull(c.block));
        CheckBothModes(dir.path(), image, free, fs::file_size(image), deleted.substr(0, 4096));
    }
}

TEST(FreeSpace, XfsVersion4And5MatchXfsDbFreesp) {
    if (!RequireTool("xfs_db")) return;
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        TempDir dir;
        MakeSourceTree(dir / "tree");
        const std::string image = (dir / "xfs.img").string();
        ASSERT_TRUE(MakeXfsSource(image, dir / "tree", version));
        CheckBothModes(dir.path(), image, XfsDbFree(image), fs::file_size(image));
    }
}

TEST(FreeSpace, ReiserFsMatchesItsBitmap) {
    TempDir dir;
    const std::string image = (dir / "reiser.img").string();
    ASSERT_TRUE(UnpackReiserFixture(image));
    uint64_t sbFree = 0;
    const std::string bytes = ReadFileBytes(image);
    std::vector<Range> free = ReiserBitmapFree(bytes, sbFree);
    const uint64_t B = Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).u16le(65536 + 0x2C);
    EXPECT_EQ(Total(free), sbFree * B);
    const uint64_t fsBytes = uint64_t{Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).u32le(65536)} * B;
    CheckBothModes(dir.path(), image, free, fsBytes);
}

// A free block that cannot be read: logged; packed, it becomes zeros so that every later block
// keeps its place; kept in layout, it is left a hole.
TEST(FreeSpace, UnreadableFreeBlocksAreLoggedAndKeepTheirPlace) {
    TempDir dir;
    const std::string image = (dir / "ext.img").string();
    ASSERT_TRUE(MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", image, "16M"}));
    uint64_t freeBlocks = 0;
    bool uninit = false;
    std::vector<Range> free = DumpE2fsFree(image, freeBlocks, uninit);
    ASSERT_FALSE(free.empty());
    const std::string bytes = ReadFileBytes(image);
    auto data = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
    auto faulty = std::make_shared<FaultSource>(std::make_shared<MemorySource>(data));
    const uint64_t badBlock = free.back().start / 4096 + 1;
    faulty->failingSectors = {badBlock * 8 + 3};
    DeviceRecord device = MakeSourceDevice(faulty, data->size(), "faulty");
    const PartitionRecord partition = ExtRecordFromImage(image);
    ASSERT_EQ(partition.fileSystem, "Ext4");
    CapturingTarget log;
    FreeSpaceResult r = ExtractFreeSpace(&log, &log, device, partition, (dir / "out.img").string(), FreeSpaceMode::Packed);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.freeBytes, Total(free));
    EXPECT_EQ(r.unreadBytes, 4096u);
    EXPECT_EQ(fs::file_size(dir / "out.img"), Total(free));
    EXPECT_TRUE(log.has(3, "error", "读取设备失败: faulty," + std::to_string(badBlock * 4096)));
}

// A by-block-number tree of height 2, built by hand in both block formats: the root node's
// pointers lead to leaves whose extents come out in block order; the AG free list adds its
// blocks among them.
TEST(FreeSpace, XfsTreeOfTwoLevelsInBothBlockFormats) {
    struct Format {
        const char* magic;
        uint32_t header;
    };
    for (const Format f : {Format{"ABTB", 16}, Format{"AB3B", 56}}) {
        SCOPED_TRACE(f.magic);
        constexpr uint32_t B = 1024, kBlocks = 1000;
        std::vector<uint8_t> img(B * kBlocks);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i / B * 7 + i % 251 + 1);
        auto be32 = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) img[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
        };
        auto be16 = [&](size_t at, uint16_t v) {
            img[at] = static_cast<uint8_t>(v >> 8);
            img[at + 1] = static_cast<uint8_t>(v);
        };
        auto text = [&](size_t at, const char* s) { std::copy(s, s + 4, img.begin() + at); };
        std::fill_n(img.begin(), 4 * 512, 0);
        text(0, "XFSB");
        be32(4, B);
        be32(8, 0);
        be32(12, kBlocks);  // sb_dblocks, a u64
        be32(0x54, kBlocks);
        be32(0x58, 1);
        be16(0x66, 512);
        text(512, "XAGF");
        be32(512 + 0x0C, kBlocks);
        be32(512 + 0x10, 10);  // root
        be32(512 + 0x1C, 2);   // height
        be32(512 + 0x28, 0);   // free list: slots 0 and 1
        be32(512 + 0x2C, 1);
        be32(512 + 0x30, 2);
        be32(3 * 512, 150);
        be32(3 * 512 + 4, 151);
        auto block = [&](uint32_t n, uint16_t level, std::vector<std::pair<uint32_t, uint32_t>> records) {
            const size_t at = size_t{n} * B;
            std::fill_n(img.begin() + at, B, 0);
            text(at, f.magic);
            be16(at + 4, level);
            be16(at + 6, static_cast<uint16_t>(records.size()));
            const size_t pointers = at + f.header + (B - f.header) / 12 * 8;
            for (size_t r = 0; r < records.size(); ++r) {
                if (level == 0) {
                    be32(at + f.header + 8 * r, records[r].first);
                    be32(at + f.header + 8 * r + 4, records[r].second);
                } else {
                    be32(at + f.header + 8 * r, records[r].first);  // key: the child's first block
                    be32(pointers + 4 * r, records[r].second);
                }
            }
        };
        block(10, 1, {{100, 11}, {500, 12}});
        block(11, 0, {{100, 3}, {200, 1}});
        block(12, 0, {{500, 2}, {999, 5}});  // the second runs past the AG: dropped
        DeviceRecord device = MakeMemoryDevice(img);
        PartitionRecord xfs;
        xfs.fileSystem = "Xfs";
        xfs.size = img.size();
        TempDir dir;
        const std::vector<uint32_t> freeBlocks = {100, 101, 102, 150, 151, 200, 500, 501};
        std::string packed, layout(img.size(), '\0');
        for (uint32_t b : freeBlocks) {
            packed.append(reinterpret_cast<const char*>(img.data()) + size_t{b} * B, B);
            std::copy_n(img.begin() + size_t{b} * B, B, layout.begin() + size_t{b} * B);
        }
        CapturingTarget log;
        FreeSpaceResult r = ExtractFreeSpace(&log, &log, device, xfs, (dir / "p").string(), FreeSpaceMode::Packed);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(ReadFileBytes(dir / "p") == packed);
        r = ExtractFreeSpace(&log, &log, device, xfs, (dir / "l").string(), FreeSpaceMode::KeepLayout);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(ReadFileBytes(dir / "l") == layout);
        EXPECT_EQ(r.freeBytes, freeBlocks.size() * B);
    }
}

// Hostile images (tests/fixtures/hostile/make-images): a tree whose blocks all point at the
// next one, billions of allocation groups, and superblocks claiming terabytes on kilobytes.
// Each extraction ends (the watchdog is far above the fraction of a second they take), reads
// and writes nothing past the device, and gives what the structures free inside it.
TEST(FreeSpace, HostileImagesEndAndStayInsideTheDevice) {
    if (!RequireTool("zstd")) return;
    struct Case {
        const char* name;
        uint64_t packed;      // bytes the structures free inside the image
        char fill;            // what those bytes hold (0: not checked)
        bool claimsMore;      // the superblock claims more than the image holds
    };
    const Case cases[] = {
        {"xfs-free-tree-loop", 3 * 4096, 0x5A, false},
        {"xfs-agcount", 4 * 512, static_cast<char>(0xA5), true},
        {"ext-64g", 96 * 1024, 0, true},
        {"reiser-16t", 0, 0, true},  // the ReiserFS fixture cut to 192 KiB, claiming 2^32 - 1 blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = (dir / "hostile.img").string();
        if (std::string(c.name) == "reiser-16t") {
            ASSERT_TRUE(UnpackReiserFixture(image));
            fs::resize_file(image, 192 * 1024);
            std::string bytes = ReadFileBytes(image);
            std::fill_n(bytes.begin() + 65536, 4, '\xFF');  // s_block_count
            WriteFileBytes(image, bytes);
        } else {
            ASSERT_TRUE(MustRun({"zstd", "-q", "-d", "-f",
                                 (SourceDir() / "tests/fixtures/hostile" / (std::string(c.name) + ".img.zst")).string(),
                                 "-o", image}));
        }
        const uint64_t deviceBytes = fs::file_size(image);
        for (const char* mode : {"packed", "--keep-layout"}) {
            SCOPED_TRACE(mode);
            const std::string out = (dir / "out.img").string();
            std::vector<std::string> argv = {"timeout", "120", QuendraCli(), "freespace", image, "-p", "0", "--out", out};
            if (std::string(mode) != "packed") argv.push_back(mode);
            RunResult r = test::Run(argv);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Has(r.err, "free space past that is not extracted"), c.claimsMore) << r.err;
            const std::string got = ReadFileBytes(out);
            EXPECT_LE(got.size(), deviceBytes);
            struct stat st {};
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, deviceBytes + 8192);
            if (std::string(mode) == "packed" && c.packed) {
                EXPECT_EQ(got.size(), c.packed);
                if (c.fill) {
                    EXPECT_EQ(got, std::string(c.packed, c.fill));
                }
            }
        }
    }
}

TEST(FreeSpace, OtherFileSystemsAndUsageErrors) {
    if (!RequireTool("mkfs.vfat")) return;
    TempDir dir;
    const std::string image = (dir / "fat.img").string();
    WriteFileBytes(image, "");
    fs::resize_file(image, 8 << 20);
    ASSERT_TRUE(MustRun({"mkfs.vfat", image}));
    const std::string q = QuendraCli(), out = (dir / "o.img").string();
    RunResult r = test::Run({q, "freespace", image, "-p", "0", "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "free space is read from Ext2/3/4, ReiserFS and XFS only")) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // The source itself as the output would be emptied before it is read.
    const std::string ext = (dir / "ext.img").string();
    ASSERT_TRUE(MustRun({"mke2fs", "-q", "-F", "-t", "ext4", ext, "4M"}));
    const std::string before = Sha256(ext);
    r = test::Run({q, "freespace", ext, "-p", "0", "--out", ext});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "Extract free space: the output " + ext + " is the source " + ext + " itself")) << r.err;
    EXPECT_EQ(Sha256(ext), before);
    EXPECT_EQ(test::Run({q, "freespace", image, "--out", out}).status, 2);
    EXPECT_EQ(test::Run({q, "freespace", image, "-p", "0"}).status, 2);
    EXPECT_EQ(test::Run({q, "freespace", image, "-p", "7", "--out", out}).status, 2);
}

}  // namespace
}  // namespace quendra::test
