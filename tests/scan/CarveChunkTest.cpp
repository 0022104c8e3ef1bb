// Carve chunk and Carve range over hand-placed headers: the cases where one byte decides.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "devices/Device.h"
#include "fs/AnalysePartition.h"
#include "fs/EntryTree.h"
#include "scan/Carve.h"
#include "scan/CarveEnds.h"
#include "support/TestSupport.h"

namespace quendra {
namespace {

using Buf = std::vector<uint8_t>;

// Grows the buffer with zeros when the write reaches past its end and never shrinks it, so the
// builders below can place fields in any order and leave gaps that read as zero.
void Put(Buf& b, size_t at, std::string_view bytes) {
    if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
    std::memcpy(b.data() + at, bytes.data(), bytes.size());
}
// Writes through Put byte by byte, low byte first, so it also extends a short buffer and does not
// depend on the host's byte order: 70000 (0x11170) becomes 70 11 01 00.
void Le32(Buf& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Put(b, at + i, std::string(1, static_cast<char>(v >> (8 * i))));
}
void Le16(Buf& b, size_t at, uint16_t v) {
    Put(b, at, std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
}

// The bytes contain zeros, so the view is given its length; a plain C string would end after FF D8
// FF E0. The 13 counts twelve written bytes and the literal's own terminating zero.
Buf Jfif() {
    Buf b;
    Put(b, 0, std::string_view("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 13));
    return b;
}
// 54 bytes are the 14-byte file header and the 40-byte info header. A pixelOffset of 54 therefore
// puts the pixels directly behind them, and a larger one leaves room for a palette.
Buf Bitmap(uint32_t pixelOffset) {
    Buf b(54, 0);
    Put(b, 0, "BM");
    Le32(b, 2, 70000);
    Le32(b, 10, pixelOffset);
    Le32(b, 14, 40);
    Le16(b, 28, 24);
    return b;
}
// The size field counts what follows the first eight bytes, so a hit is expected to be size + 8
// long: 36000 stated gives 36008.
Buf Riff(std::string_view form, uint32_t size) {
    Buf b;
    Put(b, 0, "RIFF");
    Le32(b, 4, size);
    Put(b, 8, form);
    // An AVI needs its header list right after the form. The four zeros are the list's size, left
    // unset, and the view's length of 16 keeps them from ending the string.
    if (form == "AVI ") Put(b, 12, std::string_view("LIST\0\0\0\0hdrlavih", 16));
    else Put(b, 12, "fmt ");
    return b;
}
// A local header (name, no extra) with dataBytes of content, then the next local header.
Buf ZipStart(std::string_view name, uint32_t dataBytes) {
    // 30 bytes is the fixed part of a local header. The name length goes to offset 26; the extra
    // length at 28 and the size fields stay zero even when dataBytes is not.
    Buf b(30, 0);
    Put(b, 0, "PK\x03\x04");
    Le16(b, 26, static_cast<uint16_t>(name.size()));
    Put(b, 30, name);
    b.resize(30 + name.size() + dataBytes, 'x');
    // Put at b.size() appends. The signature lands at 30 + name + dataBytes, and the resize below
    // completes the second header with zeros.
    Put(b, b.size(), "PK\x03\x04");
    b.resize(b.size() + 30, 0);
    return b;
}
Buf IsoDescriptor(uint32_t blocks) {
    Buf b(2048, 0);
    // The literal is split because a hex escape takes all the hex digits that follow: written as
    // one, the C and D of the identifier would become part of the number.
    Put(b, 0, "\x01" "CD001");
    b[6] = 1;
    // ISO 9660 records the volume size in both byte orders, little-endian at 80 and big-endian at
    // 84. 300 blocks (0x12C) give 2C 01 00 00 00 00 01 2C. The block size 2048 is stored the same
    // way at 128 and 130.
    Le32(b, 80, blocks);
    for (int i = 0; i < 4; ++i) b[84 + i] = static_cast<uint8_t>(blocks >> (24 - 8 * i));
    Le16(b, 128, 2048);
    b[130] = 0x08;
    b[131] = 0x00;
    return b;
}

// Starts from a default selection and adds the given types, so exactEnds keeps its default as
// well.
FileTypeSelection Only(std::initializer_list<FileType> types) {
    FileTypeSelection s;
    for (FileType t : types) s.set(t);
    return s;
}

// One header placed in an otherwise zero buffer. An empty hits map means that nothing may be
// found, as the number of hits is compared too.
struct Case {
    const char* what;
    std::function<Buf()> header;
    size_t at;  // byte offset of the header in a 64 KiB buffer
    FileTypeSelection selection;
    std::map<int64_t, CarvingHit> hits;  // expected, device offsets (buffer at 0x100000)
};

// Calls CarveChunk on a buffer directly. The base is not zero, so a hit recorded by its position
// in the buffer instead of on the device fails.
TEST(CarveChunk, PartCases) {
    constexpr uint64_t kBase = 0x100000;
    const FileTypeSelection all = FileTypeSelection::All();
    using T = FileType;
    // Builds a map of one expected hit at kBase + off. A size of 0 stands for a header that states
    // no length.
    auto hit = [](uint64_t off, T t, uint64_t size = 0) {
        return std::map<int64_t, CarvingHit>{{static_cast<int64_t>(kBase + off), {static_cast<uint32_t>(t), size}}};
    };
    const std::vector<Case> cases = {
        {"JFIF at a sector start", Jfif, 1024, all, hit(1024, T::JPG)},
        {"JFIF 100 bytes into a sector", Jfif, 1124, all, {}},
        {"BMP with pixels after the info header", [] { return Bitmap(54); }, 512, all, hit(512, T::BMP, 70000)},
        {"BMP with a palette in between", [] { return Bitmap(54 + 1024); }, 512, all, {}},
        {"WAV states 36000", [] { return Riff("WAVE", 36000); }, 0, all, hit(0, T::WAV, 36008)},
        {"AVI states s", [] { return Riff("AVI ", 123456); }, 0, all, hit(0, T::AVI, 123464)},
        {"DOCX with DOCX and ZIP", [] { return ZipStart("[Content_Types].xml", 100); }, 0, all, hit(0, T::DOCX)},
        {"DOCX with ZIP only: the general type", [] { return ZipStart("[Content_Types].xml", 100); }, 0,
         Only({T::ZIP}), hit(0, T::ZIP)},
        {"ZIP whose first member is a folder", [] { return ZipStart("dir/", 0); }, 0, Only({T::ZIP}), hit(0, T::ZIP)},
        {"ZIP header whose next header lies past the buffer", [] { return ZipStart(std::string(600, 'd'), 0); },
         65536 - 512, all, {}},
        {"JFIF with only the new types", Jfif, 0,
         Only({T::RM, T::RMVB, T::ASF, T::WMA, T::MPG, T::MDB, T::ISO}), {}},
        {"ISO descriptor recorded at the volume start", [] { return IsoDescriptor(300); }, 0x8000 + 2048, all,
         hit(2048, T::ISO, 300 * 2048)},
        {"PDF from a writer with its own binary comment",
         [] { Buf b; Put(b, 0, "%PDF-1.7\n%\xC7\xEC\x8F\xA2\n"); return b; }, 4096, all, hit(4096, T::PDF)},
        {"PDF text inside a line", [] { Buf b; Put(b, 0, "%PDF-1.7 is a version"); return b; }, 4096, all, {}},
        // Real headers only: random bytes after a few right ones are no file.
        {"CWS without a zlib stream after it", [] { Buf b; Put(b, 0, "CWS\x0A\x00\x10\x00\x00\x12\x34"); return b; },
         512, all, {}},
        {"JPEG starting with a quantisation table, then a frame header",
         [] {
             // The segment length 0x43 (67) counts its own two bytes, one byte of table id and 64
             // values. The next marker is therefore due at 4 + 67 = 71, where the frame header is
             // put.
             Buf b;
             Put(b, 0, std::string_view("\xFF\xD8\xFF\xDB\x00\x43\x00", 7));
             Put(b, 4 + 0x43, std::string_view("\xFF\xC0", 2));
             return b;
         },
         512, all, hit(512, T::JPG)},
        {"JPEG quantisation table of a length no table has",
         [] {
             // 68 leaves 66 bytes for tables, but a table takes 65 bytes, or 129 with 16-bit
             // values, and no sum of these is 66. The frame header still stands where the length
             // points, so the length alone has to cause the refusal.
             Buf b;
             Put(b, 0, std::string_view("\xFF\xD8\xFF\xDB\x00\x44\x00", 7));
             Put(b, 4 + 0x44, std::string_view("\xFF\xC0", 2));
             return b;
         },
         512, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buf buffer(65536, 0);
        Buf h = c.header();
        // Cuts a header that runs over the end. The ZIP with the 600-byte name starts 512 bytes
        // before the end, so its next header, 630 bytes in, is lost.
        if (c.at + h.size() > buffer.size()) h.resize(buffer.size() - c.at);
        std::memcpy(buffer.data() + c.at, h.data(), h.size());
        // The device only receives the hits; the bytes to carve come from the buffer. Its 512
        // bytes end far below kBase.
        DeviceRecord device = MakeMemoryDevice(Buf(512));
        AnalysisContext ctx;
        ctx.device = &device;
        CarveChunk(ctx, Bytes(buffer.data(), buffer.size()), static_cast<uint32_t>(buffer.size()), kBase, c.selection);
        std::map<int64_t, CarvingHit> got = device.scan.carvingHits;
        EXPECT_EQ(got.size(), c.hits.size());
        for (const auto& [off, want] : c.hits) {
            // Must come before the lookups: got[off] would insert an empty hit for a missing
            // offset.
            ASSERT_TRUE(got.count(off)) << off;
            EXPECT_EQ(got[off].typeCode, want.typeCode);
            EXPECT_EQ(got[off].size, want.size);
        }
    }
}

// The buffer holds a JFIF header at 0 while a PNG hit is already recorded there. Neither the type
// nor the size of the earlier hit may change.
TEST(CarveChunk, EarlierHitAtTheSameOffsetStays) {
    Buf buffer(4096, 0);
    Buf j = Jfif();
    std::memcpy(buffer.data(), j.data(), j.size());
    DeviceRecord device = MakeMemoryDevice(Buf(512));
    device.scan.carvingHits[0] = {static_cast<uint32_t>(FileType::PNG), 77};
    AnalysisContext ctx;
    ctx.device = &device;
    CarveChunk(ctx, Bytes(buffer.data(), buffer.size()), 4096, 0, FileTypeSelection::All());
    EXPECT_EQ(device.scan.carvingHits.at(0).typeCode, static_cast<uint32_t>(FileType::PNG));
    EXPECT_EQ(device.scan.carvingHits.at(0).size, 77u);
}

// Records the progress calls besides the log.
struct ProgressRecorder final : ReportTarget {
    std::vector<LogRecord> records;
    std::vector<uint32_t> ranges, positions;
    // Optional hook run inside the progress call, after the position is recorded. It lets a test
    // act while CarveRange is still working, for example to cancel it.
    std::function<void(uint32_t)> onPos;
    void logRecord(const LogRecord& r) override { records.push_back(r); }
    void progressRange(uint32_t c) override { ranges.push_back(c); }
    void progressPos(uint32_t p) override {
        positions.push_back(p);
        if (onPos) onPos(p);
    }
};

// With 2 MiB chunks the headers stand at the device's start, in the last sector of the first
// chunk, in the middle of the second, and in the last sector of the 1 MiB remainder.
Buf FiveMiB() {
    Buf image(5 * 0x100000, 0);
    Buf j = Jfif();
    for (uint64_t off : {0x0ull, 0x1FFE00ull, 0x300000ull, 0x4FFE00ull}) std::memcpy(image.data() + off, j.data(), j.size());
    return image;
}

TEST(CarveRange, FiveMiBDeviceTwoChunksAndARemainder) {
    DeviceRecord device = MakeMemoryDevice(FiveMiB());
    ProgressRecorder rec;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.log = ctx.progress = &rec;
    ASSERT_TRUE(CarveRange(ctx, FileTypeSelection::All()));
    // The range counts whole chunks: 5 MiB holds two, reported as 0 and 1. The remainder is carved
    // without a position of its own, as the hit at 0x4FFE00 shows.
    EXPECT_EQ(rec.ranges, std::vector<uint32_t>{2});
    EXPECT_EQ(rec.positions, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(rec.records.empty());
    std::vector<int64_t> offsets;
    for (const auto& [off, h] : device.scan.carvingHits) offsets.push_back(off);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 0x1FFE00, 0x300000, 0x4FFE00}));
    // The results are reached through one appended pseudo partition that covers the whole carved
    // range.
    ASSERT_EQ(device.partitions.size(), 1u);
    const PartitionRecord& p = device.partitions.back();
    EXPECT_EQ(p.name, "Partition0");
    EXPECT_EQ(p.label, "File Format");
    EXPECT_EQ(p.fileSystem, "FILETYPE");
    EXPECT_EQ(p.originCode, 16);
    EXPECT_EQ(p.start, 0u);
    EXPECT_EQ(p.size, 5u * 0x100000);
    EXPECT_EQ(p.sectorSize, 512u);
    EXPECT_EQ(p.blockSize, 512u);
    EXPECT_EQ(p.metadataPosition, 0u);
    EXPECT_EQ(p.extraPosition, kUnsetPosition);

    // The carved tree: the last hit runs to the end of the range, the others to the next hit.
    AnalysisContext view;
    view.device = &device;
    // Points into the device's partition vector, so no partition may be added or removed while
    // this context is in use.
    view.partition = &device.partitions.back();
    BuildCarvedTree(view);
    ASSERT_EQ(view.carvedTree.size(), 1u);
    const CarvedEntry& folder = view.carvedTree.front().children.front();
    EXPECT_EQ(folder.name, "JPG0");
    std::vector<uint64_t> sizes;
    for (const auto& f : folder.children) sizes.push_back(f.size);
    // Each size is the distance to the next hit, for instance 0x300000 - 0x1FFE00 = 0x100200. The
    // last is measured to the end of the range: 0x500000 - 0x4FFE00 = 0x200.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{0x1FFE00, 0x100200, 0x1FFE00, 0x200}));
}

TEST(CarveRange, ReadFailureIsLoggedAndCancellationStillAppends) {
    Buf image = FiveMiB();
    // Sector 4096 + 3 cannot be read. It lies in the second chunk, three sectors behind the seam.
    DeviceRecord device = MakeMemoryDevice(image, {0x200000 / 512 + 3}, "disk.img");
    ProgressRecorder rec;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.log = ctx.progress = &rec;
    // A failed read does not fail the run: the result is still true and the carving goes on with
    // the next chunk.
    ASSERT_TRUE(CarveRange(ctx, FileTypeSelection::All()));
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].title, "error");
    EXPECT_EQ(rec.records[0].level, 3);
    // The position logged is the start of the chunk that failed, 2097152 = 0x200000, not that of
    // the bad sector.
    EXPECT_EQ(rec.records[0].text, "读取设备失败: disk.img,2097152 (Input/output error)");
    // Only the second chunk is lost; the first chunk's last sectors are still carved.
    EXPECT_EQ(device.scan.carvingHits.size(), 3u);
    EXPECT_FALSE(device.scan.carvingHits.count(0x300000));

    DeviceRecord again = MakeMemoryDevice(image);
    // The context and recorder are used again, so only the device pointer changes. The hits and
    // partition of the first run stay with the first device.
    ctx.device = &again;
    // Cancels at the first position reported. The chunk in progress is still finished, which
    // accounts for the two hits at 0 and 0x1FFE00.
    rec.onPos = [](uint32_t) { g_bCancel = 1; };
    ASSERT_TRUE(CarveRange(ctx, FileTypeSelection::All()));
    // The flag is global and outlives this test; left set, it would cancel the carving in later
    // ones.
    g_bCancel = 0;
    EXPECT_EQ(again.scan.carvingHits.size(), 2u);  // the first chunk and its overlap only
    ASSERT_EQ(again.partitions.size(), 1u);
    EXPECT_EQ(again.partitions[0].fileSystem, "FILETYPE");
}

// A long image file is carved by several threads in consecutive segments: the hits at the
// seams (the last sector before one, read with the next segment's first bytes, and the first
// after it) and everywhere else are those one thread finds, and progress reaches the end.
TEST(CarveRange, SegmentsOnSeveralThreadsFindWhatOneThreadFinds) {
    test::TempDir dir;
    const std::string path = (dir.path() / "long.img").string();
    constexpr uint64_t kSize = 301ull << 20;  // 150 chunks and a remainder
    std::vector<uint64_t> where;
    // Each chunk number gives three offsets: its first sector, the sector before it and one 4 KiB
    // in. 37, 75 and 112 lie near the quarters of 150 chunks, 50 and 100 at its thirds, where even
    // splits would put their seams.
    for (uint64_t chunk : {0ull, 37ull, 50ull, 75ull, 100ull, 112ull, 149ull}) {
        where.push_back(chunk * kCarveChunkBytes);
        where.push_back(chunk * kCarveChunkBytes - 512);
        where.push_back(chunk * kCarveChunkBytes + 0x1000);
    }
    where.erase(where.begin() + 1);  // before the device
    where.push_back(kSize - 512);    // in the remainder
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the gaps read as zeros and just the small
        // headers are written.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        Buf j = Jfif();
        for (uint64_t at : where) ASSERT_EQ(::pwrite(fd, j.data(), j.size(), static_cast<off_t>(at)), ssize_t(j.size()));
        ::close(fd);
    }
    // Filled in by hand, as no discovery runs here. The size has to match the file, since the
    // chunks and the remainder follow from it.
    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = path;
    device.displayName = "long.img";
    device.sectorSize = 512;
    device.size = kSize;
    ProgressRecorder rec;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.log = ctx.progress = &rec;
    ASSERT_TRUE(CarveRange(ctx, FileTypeSelection::All()));
    EXPECT_TRUE(rec.records.empty());
    // The list is grouped by chunk, with the sector before a seam after the seam itself, while the
    // hits come out of their map in ascending order.
    std::sort(where.begin(), where.end());
    std::vector<uint64_t> found;
    for (const auto& [off, h] : device.scan.carvingHits) {
        found.push_back(static_cast<uint64_t>(off));
        EXPECT_EQ(h.typeCode, static_cast<uint32_t>(FileType::JPG)) << off;
    }
    EXPECT_EQ(found, where);
    ASSERT_FALSE(rec.positions.empty());
    // Just the final position is checked, not the sequence before it. It equals the number of
    // whole chunks, 150; the 1 MiB remainder adds none.
    EXPECT_EQ(rec.positions.back(), 150u);
}

// The image holds JFIF headers, but JPG is not among the selected types. A run without hits still
// succeeds and appends its partition, whose tree is then a root without children.
TEST(CarveRange, NewTypesOnlyGiveAnEmptyRoot) {
    DeviceRecord device = MakeMemoryDevice(FiveMiB());
    AnalysisContext ctx;
    ctx.device = &device;
    using T = FileType;
    ASSERT_TRUE(CarveRange(ctx, Only({T::RM, T::RMVB, T::ASF, T::WMA, T::MPG, T::MDB, T::ISO})));
    EXPECT_TRUE(device.scan.carvingHits.empty());
    ASSERT_EQ(device.partitions.size(), 1u);
    ctx.partition = &device.partitions[0];
    BuildCarvedTree(ctx);
    ASSERT_EQ(ctx.carvedTree.size(), 1u);
    EXPECT_EQ(ctx.carvedTree.front().name, "Root");
    EXPECT_TRUE(ctx.carvedTree.front().children.empty());
}

// The device's size and sector size are plausible, so the missing path is what stops the run. This
// returns false with one log record, unlike a failed read, and no pseudo partition is left behind.
TEST(CarveRange, UnopenableDeviceAppendsNothing) {
    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = "/nonexistent/disk.img";
    device.displayName = "disk.img";
    device.size = 1 << 20;
    device.sectorSize = 512;
    test::LogRecorder rec;
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.log = &rec;
    EXPECT_FALSE(CarveRange(ctx, FileTypeSelection::All()));
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].text, "打开/创建设备失败:disk.img (No such file or directory)");
    EXPECT_TRUE(device.partitions.empty());
}

TEST(CarveRange, EarlierResultsRemovedForThePartitionOrTheDevice) {
    DeviceRecord device = MakeMemoryDevice(Buf(512));
    PartitionRecord ext;
    ext.fileSystem = "Ext4";
    ext.start = 0x100000;
    ext.size = 0x100000;
    // Next to the real partition stand one pseudo partition over a wider range and two identical
    // ones over exactly its range, which shows whether ranges are matched whole and how many
    // matches go.
    device.partitions = {ext, CarvingPartition(device, 0, 0x400000), CarvingPartition(device, 0x100000, 0x100000),
                         CarvingPartition(device, 0x100000, 0x100000)};
    for (int64_t off : {0x0, 0xFFE00, 0x100000, 0x1FFE00, 0x200000}) device.scan.carvingHits[off] = {0, 0};
    // A copy, because the call below edits the very vector its argument points into.
    const PartitionRecord selected = device.partitions[0];
    RemoveCarvingResults(device, &device.partitions[0]);
    EXPECT_EQ(device.partitions.size(), 3u);  // one pseudo partition of the same range removed
    EXPECT_EQ(device.partitions[0], selected);
    std::vector<int64_t> left;
    for (const auto& [off, h] : device.scan.carvingHits) left.push_back(off);
    // The two hits left are those inside the selected range. Its end is exclusive: 0x100000 +
    // 0x100000 = 0x200000 no longer belongs to it.
    EXPECT_EQ(left, (std::vector<int64_t>{0x100000, 0x1FFE00}));

    // Without a partition, the pseudo partitions of all ranges and the remaining hits go, while
    // the real partition stays.
    RemoveCarvingResults(device, nullptr);
    ASSERT_EQ(device.partitions.size(), 1u);
    EXPECT_EQ(device.partitions[0].fileSystem, "Ext4");
    EXPECT_TRUE(device.scan.carvingHits.empty());
}

// Exact ends read from each format's own structure, one hit at offset 0 of a small device:
// the length found, no end (the hit then runs on), or the hit dropped because its header is
// not the format's.
TEST(CarveExactEnds, StructuresThatEndThemselvesAndOnesThatDoNot) {
    // kOpen is the size a hit has before its end is resolved, so it means left as it was. kDropped
    // is a value no length here can take.
    constexpr uint64_t kOpen = 0, kDropped = UINT64_MAX;
    auto rar = [](bool goodCrc) {
        // Marker, archive header (its CRC over type..end), end-of-archive block.
        Buf b;
        Put(b, 0, std::string_view("Rar!\x1A\x07\x00", 7));
        // Block type, two bytes of flags, the size 13 and six reserved bytes. The size includes
        // the two CRC bytes written separately at 7, hence 13 for these 11 bytes.
        Buf main = {0x73, 0x00, 0x00, 13, 0, 0, 0, 0, 0, 0, 0};
        const uint32_t crc = goodCrc ? 0x90CF : 0x1234;  // CRC-32 of the block above, low half
        Le16(b, 7, static_cast<uint16_t>(crc));
        b.insert(b.end(), main.begin(), main.end());
        // The end block carries its own CRC in its first two bytes and its size, 7. The whole
        // archive is 7 + 2 + 11 + 7 = 27 bytes.
        Buf end = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
        b.insert(b.end(), end.begin(), end.end());
        return b;
    };
    struct Case {
        const char* name;
        FileType type;
        Buf bytes;
        uint64_t want;  // the length, kOpen or kDropped
    };
    // After \bin4 and its space, four raw bytes follow, all closing braces. Counted as markup they
    // would close the root group too early. The expected length includes the newline after the
    // last brace.
    const std::string rtf = "{\\rtf1\\ansi{\\b braces \\} and \\{ and \\\\}{\\*\\x\\bin4 }}}}more}\\par}\n";
    // A naive scan would go wrong at the > inside the quoted attribute, at the nested r element
    // that closes itself, and at the end tag inside CDATA.
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n<!-- <r> -->"
                            "<r a=\"1>2\"><r/><![CDATA[</r>]]><s>t</s></r>\n";
    // An incremental update follows the first %%EOF directly; the one in the bytes after the
    // file does not count.
    const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\nxref\n0 1\ntrailer<<>>\nstartxref\n27\n%%EOF\n"
                            "2 0 obj<<>>endobj\nxref\n0 1\ntrailer<</Prev 27>>\nstartxref\n90\n%%EOF\r\n";
    // The bytes added contain a startxref and an %%EOF of their own, so taking the last %%EOF on
    // the device would give too long a file. The expected end includes the \r\n after the second
    // real one.
    const std::string pdfAfter = pdf + "Zjunk startxref 5\n%%EOF\n";
    Buf cfbBad(512, 0);
    Put(cfbBad, 0, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    // Stored as FF FE, where a compound file has FE FF. The signature before it is right, so the
    // header has to be refused for this field.
    Le16(cfbBad, 0x1C, 0xFEFF);  // the byte-order mark reversed
    Le16(cfbBad, 0x1E, 9);
    Buf cwsBad;
    // A zlib header read as a big-endian number must be a multiple of 31. 0x789D is 30877 = 31 *
    // 996 + 1.
    Put(cwsBad, 0, std::string_view("CWS\x0A\x40\x00\x00\x00\x78\x9D", 10));  // 0x789D fails the zlib check
    Buf cwsCut;
    // 0x789C is 31 * 996, so this header passes. Just two bytes of data follow before the zero
    // padding, too little for the 64 bytes stated: the hit stays, without an end.
    Put(cwsCut, 0, std::string_view("CWS\x0A\x40\x00\x00\x00\x78\x9C\x63\x60", 12));  // the stream stops
    Buf chmBad(0x80, 0);
    Put(chmBad, 0, "ITSF");
    Le32(chmBad, 4, 3);
    Le32(chmBad, 8, 0x60);
    // The offset of section 0 points right behind the 0x60-byte header, so the section is found
    // and its first word decides.
    Le32(chmBad, 0x38, 0x60);
    Le32(chmBad, 0x60, 0x1FF);  // section 0 without its mark
    Buf lnk(0x4C, 0);
    Le32(lnk, 0, 0x4C);
    Le32(lnk, 0x14, 0x04 | 0x80);  // a Unicode name
    // The count is in characters: 2 in UTF-16 take 4 bytes, from 0x4E to 0x52. The extra block's
    // 12 bytes include its size field and reach 0x5E, and the terminal block's four zeros end the
    // file at 0x62.
    Le16(lnk, 0x4C, 2);
    Put(lnk, 0x4E, std::string_view("a\0b\0", 4));
    Le32(lnk, 0x52, 12);  // one extra block of 12 bytes, then the terminal block
    Put(lnk, 0x56, std::string(8, 'x'));
    Le32(lnk, 0x5E, 0);
    const Case cases[] = {
        {"rtf: escaped braces and \\bin bytes do not count", FileType::RTF, Buf(rtf.begin(), rtf.end()), rtf.size()},
        {"rtf: never closed", FileType::RTF, Buf(rtf.begin(), rtf.begin() + 30), kOpen},
        {"xml: comments, doctype, quotes and CDATA are not markup", FileType::XML, Buf(xml.begin(), xml.end()),
         xml.size()},
        {"xml: the root never closes", FileType::XML, Buf(xml.begin(), xml.end() - 6), kOpen},
        {"pdf: incremental update, not the junk after it", FileType::PDF, Buf(pdfAfter.begin(), pdfAfter.end()),
         pdf.size()},
        {"pdf: no startxref before %%EOF", FileType::PDF, Buf(pdf.begin(), pdf.begin() + 20), kOpen},
        {"rar: archive header and end block", FileType::RAR, rar(true), rar(true).size()},
        {"rar: archive header with a bad CRC", FileType::RAR, rar(false), kDropped},
        {"compound file with a wrong byte order", FileType::DOC, cfbBad, kDropped},
        {"swf: not a zlib stream", FileType::SWF, cwsBad, kDropped},
        {"swf: the stream stops short", FileType::SWF, cwsCut, kOpen},
        {"chm: section 0 unmarked", FileType::CHM, chmBad, kDropped},
        {"lnk: name, one extra block, terminal", FileType::LNK, lnk, 0x62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buf bytes = c.bytes;
        // Zeros behind the sample keep the device's end away from the file's, so a length taken
        // from the device cannot pass for the right one.
        bytes.resize(8192, 0);
        DeviceRecord device = MakeMemoryDevice(bytes);
        // The hit is planted by hand with no size, so this tests the resolving of ends apart from
        // the header search. ResolveExactEnds then changes or removes it in place.
        device.scan.carvingHits[0] = CarvingHit{static_cast<uint32_t>(c.type), 0};
        AnalysisContext ctx;
        ctx.device = &device;
        DeviceHandle handle(&device);
        ASSERT_TRUE(OpenDevice(handle));
        ResolveExactEnds(ctx, handle, 0, device.size);
        CloseDevice(handle);
        if (c.want == kDropped) {
            EXPECT_TRUE(device.scan.carvingHits.empty());
        } else {
            ASSERT_EQ(device.scan.carvingHits.size(), 1u);
            EXPECT_EQ(device.scan.carvingHits.begin()->second.size, c.want);
        }
    }
}

}  // namespace
}  // namespace quendra

namespace quendra {
namespace {

// Random bytes hold no file: 1 GiB of them, every type selected, with and without exact ends
// (which also take the uncompressed movie and any archive header), gives no hit. Three bytes
// such as "CWS" alone would turn up about once per 8 GiB of sectors.
TEST(CarveChunk, NoHitInAGibibyteOfRandomBytes) {
    constexpr uint64_t kBytes = uint64_t{1} << 30;
    // A chunk is passed with its overlap, so headers in the last sectors can be judged by the
    // bytes behind them. The whole buffer is refilled for each chunk.
    Buf buffer(kCarveChunkBytes + kCarveOverlapBytes);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {  // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    FileTypeSelection plain = FileTypeSelection::All();
    FileTypeSelection exact = plain;
    exact.exactEnds = true;
    DeviceRecord device = MakeMemoryDevice(Buf(512));
    AnalysisContext ctx;
    ctx.device = &device;
    // 1 GiB in steps of 2 MiB makes 512 chunks. Each is carved twice, with both selections, into
    // the same map of hits.
    for (uint64_t off = 0; off < kBytes; off += kCarveChunkBytes) {
        for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            const uint64_t v = next();
            std::memcpy(buffer.data() + i, &v, 8);
        }
        // One real header in the last chunk: the run did test these sectors.
        if (off + kCarveChunkBytes == kBytes) Put(buffer, 4096, std::string_view("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11));
        CarveChunk(ctx, Bytes(buffer.data(), buffer.size()), kCarveChunkBytes, off, plain);
        CarveChunk(ctx, Bytes(buffer.data(), buffer.size()), kCarveChunkBytes, off, exact);
    }
    // The planted header's device offset: the start of the last chunk plus 4096. Any other offset
    // in the map is reported as a failure with its type.
    const int64_t real = static_cast<int64_t>(kBytes - kCarveChunkBytes + 4096);
    for (const auto& [off, hit] : device.scan.carvingHits)
        if (off != real) ADD_FAILURE() << FileTypeName(hit.typeCode) << " at " << off;
    EXPECT_EQ(device.scan.carvingHits.count(real), 1u);
}

}  // namespace
}  // namespace quendra
