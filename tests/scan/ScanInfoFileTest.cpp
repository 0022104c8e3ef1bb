/*
 * Tests SaveScanInformation and OpenScanInformation against each other, and the ByteWriter calls
 * for byte order and UTF-16. A case typically builds a DeviceRecord with Device, Partition or
 * Filled, saves it into a temporary folder, loads it into a fresh device and compares scan
 * results, partitions, status and log. Other cases cut, flip or re-key the saved bytes first. The
 * file is UTF-16 little-endian text: an 11-character header (22 bytes) under a fixed mask names a
 * key, and seven records scrambled with that key follow, each a tag, its items and DNE. Hence the
 * recurring offset 22, steps of two and XOR.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/ByteWriter.h"
#include "devices/Device.h"
#include "scan/ScanInfoFile.h"
#include "support/TestSupport.h"

using namespace quendra;
using quendra::test::LogRecorder;
using quendra::test::ReadFileBytes;
using quendra::test::TempDir;
using quendra::test::WriteFileBytes;
using Status = ScanInfoLoadResult::Status;

namespace {

// Device() and Partition() both use this path. Equal paths keep a load from logging the warning
// that FileOfAnotherDeviceLoadsWithAWarning expects, so the round trips can demand an empty log.
const std::string kDevicePath = "/images/disk.img";

DeviceRecord Device() {
    DeviceRecord d;
    d.path = d.displayName = kDevicePath;
    d.kind = DeviceKind::ImageFile;
    d.sectorSize = 512;
    return d;
}

// Origin 0 marks a partition from the table, which saving leaves out; the tests use 1, 8 and 16
// for saved ones. Numbers such as 256, 4096, 8192 and 512 differ, so fields mixed up by the loader
// alone show in a comparison.
PartitionRecord Partition(uint8_t origin, std::string name, std::string label, std::string fs, uint64_t start) {
    PartitionRecord p;
    p.devicePath = kDevicePath;
    p.name = std::move(name);
    p.label = std::move(label);
    p.fileSystem = std::move(fs);
    p.originCode = origin;
    p.metadataSize = 256;
    p.blockSize = 4096;
    p.metadataCount = 8192;
    p.sectorSize = 512;
    p.extraValue = 3;
    p.clusterBase = 0;
    p.start = start;
    p.size = 1ull << 40;
    p.metadataPosition = start + 1024;
    return p;  // extraPosition stays unset (all ones)
}

// A device with something in every container.
DeviceRecord Filled() {
    DeviceRecord d = Device();
    // Keys run from a negative position to INT64_MAX, and one count is UINT32_MAX, so the sign and
    // the full width of both numbers must survive being written as text.
    d.scan.extInodeRuns = {{1048576, 16}, {-512, 1}, {INT64_MAX, UINT32_MAX}};
    d.scan.extDirBlocks = {{8192, 1}};
    d.scan.reiserLeafBlocks = {{65536, 1}, {69632, 1}};
    d.scan.xfsInodeRuns = {{2097152, 64}};
    d.scan.xfsDirBlocks = {{4096, 1}};
    // The size 1ull << 33 does not fit in 32 bits, and the hit at offset 0 with type and size 0
    // must still be kept as an item.
    d.scan.carvingHits = {{0, {0, 0}}, {123456789, {28, 1ull << 33}}};
    // This table partition has the same start as the next one. Only the three after it reach the
    // file, which is where the 3u in later tests comes from.
    d.partitions.push_back(Partition(0, "Partition1", "table", "Ext4", 1048576));
    d.partitions.push_back(Partition(1, "Partition2", "数据盘", "Ext4", 1048576));
    d.partitions.push_back(Partition(8, "Partition3", "x\xF0\x9F\x98\x80y", "Xfs", 1ull << 36));
    d.partitions.push_back(Partition(16, "Partition4", "File Format", "FILETYPE", 0));
    return d;
}

// Keeps the order, because the result is compared element by element with the partitions a load
// appended.
std::vector<PartitionRecord> ScanMade(const DeviceRecord& d) {
    std::vector<PartitionRecord> out;
    for (const auto& p : d.partitions)
        if (p.originCode != 0) out.push_back(p);
    return out;
}

// Starts from a bare Device(), so all scan data and partitions in the returned record came from
// the file. The return value of OpenScanInformation is dropped; callers judge by result and log
// instead.
DeviceRecord Load(const std::filesystem::path& file, ScanInfoLoadResult* result = nullptr, LogRecorder* log = nullptr) {
    DeviceRecord d = Device();
    OpenScanInformation(d, file.string(), log, result);
    return d;
}

bool Logged(const LogRecorder& log, const std::string& part) {
    for (const auto& r : log.records)
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(ByteWriter, WritesBothByteOrdersAndUtf16) {
    ByteWriter w;
    // The widths add up to 2 + 4 + 8 + 3 + 1 = 18 bytes. The expected string needs its explicit
    // length further down, where the text holds zero bytes that would end a plain literal.
    w.u16le(0x0201).u32be(0x03040506).u64le(0x0807060504030201ull).u24be(0x0A0B0C).u8(0xFF);
    EXPECT_EQ(std::string(w.bytes().begin(), w.bytes().end()),
              std::string("\x01\x02\x03\x04\x05\x06\x01\x02\x03\x04\x05\x06\x07\x08\x0A\x0B\x0C\xFF", 18));
    // Patches the first four bytes in place, so byte 0 becomes 0xAA, the low byte. The 8-byte
    // patch at 12 would end at 20, past the 18 written, and must be refused.
    EXPECT_TRUE(w.putU32le(0, 0xDDCCBBAA));
    EXPECT_FALSE(w.putU64le(12, 0));  // would leave what was written
    EXPECT_EQ(w.data()[0], 0xAA);
    w.clear();
    // ASCII, a CJK character, a character outside the BMP (a surrogate pair), a stray byte.
    w.utf16le("A\xE5\x8D\xB7\xF0\x9F\x98\x80\xFF");
    // A gives 41 00, U+5377 gives 77 53, U+1F600 becomes the pair D83D DE00, and the stray 0xFF
    // turns into U+FFFD, stored as FD FF: ten bytes in all.
    EXPECT_EQ(std::string(w.bytes().begin(), w.bytes().end()),
              std::string("A\0\x77\x53\x3D\xD8\x00\xDE\xFD\xFF", 10));
}

TEST(ScanInfoFile, RoundTripsEveryContainer) {
    struct Case {
        const char* name;
        DeviceRecord device;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Device()});
    cases.push_back({"filled", Filled()});
    {
        DeviceRecord d = Device();
        d.partitions.push_back(Partition(0, "Partition1", "", "Ext2", 0));  // table partitions are not saved
        cases.push_back({"table partitions only", d});
    }
    {
        // More than two batches of items, so items straddle reading windows too.
        DeviceRecord d = Device();
        // Each item is a 13-digit key, a 1 and two semicolons: 16 characters or 32 bytes. 40000 of
        // them take 1280000 bytes, more than one 1 MiB window.
        for (int64_t i = 0; i < 40000; ++i) d.scan.extDirBlocks[i * 4096 + 1000000000000] = 1;
        for (int64_t i = 0; i < 40000; ++i) d.scan.carvingHits[i * 512] = {static_cast<uint32_t>(i % 29), 777};
        cases.push_back({"40000 items", d});
    }
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so a short save follows a longer one. Bytes left over
        // from the longer file would come after the last record, which the loader reports, and the
        // empty-log check would fail.
        auto file = dir / "scan.qxscn";
        LogRecorder log;
        ASSERT_TRUE(SaveScanInformation(c.device, file.string(), &log));
        ScanInfoLoadResult result;
        DeviceRecord loaded = Load(file, &result, &log);
        EXPECT_EQ(result.status, Status::Complete);
        EXPECT_EQ(loaded.scan, c.device.scan);
        EXPECT_EQ(loaded.partitions, ScanMade(c.device));
        // The message calls front() on the log, which is sound only because the streamed part is
        // evaluated when the check fails, and then there is a record.
        EXPECT_TRUE(log.records.empty()) << log.records.front().text;
    }
}

TEST(ScanInfoFile, EmptyDeviceSavesSevenEmptyRecordsAndKeysOnlyChangeTheBytes) {
    TempDir dir;
    ASSERT_TRUE(SaveScanInformation(Device(), (dir / "a").string(), nullptr, 150));
    std::string bytes = ReadFileBytes(dir / "a");
    // The header has 11 characters and an empty record 7, a three-letter tag, a semicolon and DNE.
    // Seven records give 60 characters, or 120 bytes.
    ASSERT_EQ(bytes.size(), 2u * (11 + 7 * 7));
    std::string text;
    // Picks the low byte of each character after the header and undoes the key. That is enough
    // here because the whole text is ASCII.
    for (size_t i = 22; i < bytes.size(); i += 2) text += static_cast<char>(bytes[i] ^ 150);
    EXPECT_EQ(text, "EOD;DNEEIR;DNEROD;DNEXOD;DNEXIR;DNETYP;DNETAP;DNE");

    ASSERT_TRUE(SaveScanInformation(Filled(), (dir / "b").string(), nullptr, 130));
    ASSERT_TRUE(SaveScanInformation(Filled(), (dir / "c").string(), nullptr, 186));
    EXPECT_NE(ReadFileBytes(dir / "b"), ReadFileBytes(dir / "c"));
    // No key is passed to the loader. It has to take 130 and 186 from the two headers, or one of
    // these loads would come back without data.
    DeviceRecord b = Load(dir / "b"), c = Load(dir / "c");
    EXPECT_EQ(b.scan, c.scan);
    EXPECT_EQ(b.partitions, c.partitions);
}

// The bytes of one small file, written out by hand from the format: the header masked with the
// fixed mask, everything after it scrambled with the key the header names.
TEST(ScanInfoFile, MatchesAHandBuiltFile) {
    // Both bytes of a character are XORed, so the zero high byte of an ASCII character appears in
    // the file as the key itself.
    auto scramble = [](std::u16string text, uint8_t key) {
        std::string out;
        for (char16_t c : text) {
            out += static_cast<char>((c & 0xFF) ^ key);
            out += static_cast<char>((c >> 8) ^ key);
        }
        return out;
    };
    // The header mask is spelled out as a number instead of using kScanInfoHeaderMask, so a
    // changed constant fails this test even though saving and loading would still agree. In the
    // TAP item the unset extraPosition, all ones, appears as -1.
    const std::string golden =
        scramble(u"ENY;150;DNE", 0xA7) +
        scramble(u"EOD;4096;8;DNE"
                 u"EIR;-1;1;8192;1;DNE"
                 u"ROD;DNE"
                 u"XOD;DNE"
                 u"XIR;DNE"
                 u"TYP;512;3;0;DNE"
                 u"TAP;/dev/sdb;Partition1;卷;Ext4;0;8;256;4096;16;512;0;0;1048576;2097152;1024;-1;DNE",
                 150);
    DeviceRecord d = Device();
    d.path = "/dev/sdb";
    d.scan.extInodeRuns[4096] = 8;
    d.scan.extDirBlocks = {{-1, 1}, {8192, 1}};
    d.scan.carvingHits[512] = {3, 0};
    PartitionRecord p;
    p.devicePath = "/dev/sdb";
    p.name = "Partition1";
    p.label = "卷";
    p.fileSystem = "Ext4";
    p.originCode = 8;
    p.metadataSize = 256;
    p.blockSize = 4096;
    p.metadataCount = 16;
    p.sectorSize = 512;
    p.start = 1048576;
    p.size = 2097152;
    p.metadataPosition = 1024;
    d.partitions.push_back(p);

    TempDir dir;
    ASSERT_TRUE(SaveScanInformation(d, (dir / "out.qxscn").string(), nullptr, 150));
    EXPECT_EQ(ReadFileBytes(dir / "out.qxscn"), golden);

    // The same bytes are now read back, so writer and reader are each held to the hand-made text
    // and cannot drift together unnoticed.
    WriteFileBytes(dir / "golden.qxscn", golden);
    DeviceRecord loaded = Device();
    loaded.path = "/dev/sdb";
    EXPECT_TRUE(OpenScanInformation(loaded, (dir / "golden.qxscn").string(), nullptr));
    EXPECT_EQ(loaded.scan, d.scan);
    EXPECT_EQ(loaded.partitions, d.partitions);
}

TEST(ScanInfoFile, MergesWithoutDuplicatesOrChangedValues) {
    TempDir dir;
    auto file = dir / "scan.qxscn";
    ASSERT_TRUE(SaveScanInformation(Filled(), file.string(), nullptr));
    DeviceRecord d = Device();
    // The file holds 16 for this key. The value already on the device wins, so 99 must still be
    // there after both loads.
    d.scan.extInodeRuns[1048576] = 99;  // already known: keeps its value
    ASSERT_TRUE(OpenScanInformation(d, file.string(), nullptr));
    DeviceRecord once = d;
    ScanInfoLoadResult again;
    // The second load meets only known keys and partitions. It still succeeds, but both added
    // counts must be zero.
    ASSERT_TRUE(OpenScanInformation(d, file.string(), nullptr, &again));
    EXPECT_EQ(d.scan, once.scan);
    EXPECT_EQ(d.partitions, once.partitions);
    EXPECT_EQ(again.itemsAdded, 0u);
    EXPECT_EQ(again.partitionsAdded, 0u);
    EXPECT_EQ(d.scan.extInodeRuns.at(1048576), 99u);
    EXPECT_EQ(d.partitions.size(), 3u);
}

// The reader re-reads each 1 MiB window from its last whole item, so an item cut by the window
// edge and an end mark split across two windows are read whole.
TEST(ScanInfoFile, EndMarkSplitAcrossWindows) {
    // From the first item of the first record: 32767 items of 16 characters and one of 15 make
    // 524287 characters, one short of a window, so the window ends after the "D" of "DNE".
    DeviceRecord d = Device();
    // This key has 12 digits, which makes the single 15-character item; those below run from
    // 1000000000000 to 1000016776192 and all have 13. Changing a key's digit count or the number
    // of items moves the end mark off the window edge.
    d.scan.extInodeRuns[999999999488] = 1;
    for (int64_t i = 0; i < 32767; ++i) d.scan.extInodeRuns[1000000000000 + i * 512] = 1;
    // These two lie in records after the split mark, so they load only if the reader recognised
    // the mark and went on to the next tag.
    d.scan.extDirBlocks[4096] = 1;
    d.partitions.push_back(Partition(1, "Partition1", "", "Ext3", 0));
    TempDir dir;
    ASSERT_TRUE(SaveScanInformation(d, (dir / "f").string(), nullptr));
    ScanInfoLoadResult result;
    DeviceRecord loaded = Load(dir / "f", &result);
    EXPECT_EQ(result.status, Status::Complete);
    EXPECT_EQ(loaded.scan, d.scan);
    EXPECT_EQ(loaded.partitions, d.partitions);
}

TEST(ScanInfoFile, CutFilesKeepTheWholeItemsBeforeTheCut) {
    TempDir dir;
    auto file = dir / "scan.qxscn";
    const DeviceRecord full = Filled();
    ASSERT_TRUE(SaveScanInformation(full, file.string(), nullptr, 140));
    const std::string bytes = ReadFileBytes(file);

    // Record boundaries: after the header and after each "DNE" of the seven records.
    std::vector<size_t> boundaries = {22};
    // Steps by one character and compares low bytes only. The strings in Filled() contain no DNE
    // of their own; a label that did would add a false boundary and trip the count of eight below.
    for (size_t i = 22; i + 6 <= bytes.size(); i += 2)
        if ((static_cast<uint8_t>(bytes[i]) ^ 140) == 'D' && (static_cast<uint8_t>(bytes[i + 2]) ^ 140) == 'N' &&
            (static_cast<uint8_t>(bytes[i + 4]) ^ 140) == 'E')
            boundaries.push_back(i + 6);
    ASSERT_EQ(boundaries.size(), 8u);
    ASSERT_EQ(boundaries.back(), bytes.size());

    // Cut in place from the end down: one shrinking file, no rewrites.
    auto part = dir / "cut.qxscn";
    WriteFileBytes(part, bytes);
    // The test comes before the decrement, so the body sees bytes.size() first and 0 last, and the
    // unsigned counter does not wrap inside the loop.
    for (size_t cut = bytes.size() + 1; cut-- > 0;) {
        SCOPED_TRACE(cut);
        std::filesystem::resize_file(part, cut);
        ScanInfoLoadResult result;
        LogRecorder log;
        DeviceRecord d = Load(part, &result, &log);
        if (cut == bytes.size()) {
            EXPECT_EQ(result.status, Status::Complete);
            continue;
        }
        // Always the failure record, always something read no further than the cut.
        EXPECT_FALSE(log.records.empty());
        EXPECT_LE(result.stoppedAt, cut);
        EXPECT_TRUE(cut < 22 ? result.status == Status::NotScanInfo : result.status == Status::Partial);
        // Finds how many records end at or before the cut. A cut at 22 has one boundary not above
        // it, giving whole = 0; a cut exactly at the end of the first record gives 1. Below 22
        // even the header is incomplete and whole stays 0.
        auto at = std::upper_bound(boundaries.begin(), boundaries.end(), cut);
        size_t whole = at == boundaries.begin() ? 0 : static_cast<size_t>(at - boundaries.begin()) - 1;
        // Records before the cut are whole; the cut one holds only items; later ones are empty.
        ScanResults expect;
        if (whole >= 1) expect.extInodeRuns = full.scan.extInodeRuns;
        if (whole >= 2) expect.extDirBlocks = full.scan.extDirBlocks;
        if (whole >= 3) expect.reiserLeafBlocks = full.scan.reiserLeafBlocks;
        if (whole >= 4) expect.xfsInodeRuns = full.scan.xfsInodeRuns;
        if (whole >= 5) expect.xfsDirBlocks = full.scan.xfsDirBlocks;
        if (whole >= 6) expect.carvingHits = full.scan.carvingHits;
        // Exact equality holds only on a boundary. Between boundaries the cut record may have
        // delivered some of its items, so the checks further down only demand that nothing was
        // invented.
        if (cut == boundaries[whole]) {
            EXPECT_EQ(d.scan, expect);
            if (cut >= 22) {
                EXPECT_TRUE(Logged(log, "reading stopped at byte"));
            }
        }
        EXPECT_LE(d.scan.extInodeRuns.size(), full.scan.extInodeRuns.size());
        EXPECT_LE(d.scan.carvingHits.size(), full.scan.carvingHits.size());
        // A number cut in the middle must not be accepted as a shorter one. An offset such as 1234
        // from 123456789 is missing in the full map, so at() throws and the test fails.
        for (const auto& [k, v] : d.scan.carvingHits) EXPECT_EQ(full.scan.carvingHits.at(k).size, v.size);
        for (const auto& p : d.partitions) EXPECT_THAT(ScanMade(full), ::testing::Contains(p));
        // The last six bytes are the final DNE. Without them the third partition can still be
        // whole, so fewer than three is demanded only for earlier cuts.
        if (cut + 6 < bytes.size()) {  // before the end of the last partition item
            EXPECT_LT(d.partitions.size(), 3u);
        }
    }
}

TEST(ScanInfoFile, MidRecordCutKeepsCompleteItemsAndLogsTheError) {
    TempDir dir;
    DeviceRecord full = Filled();
    full.scan.carvingHits = {{100, {1, 10}}, {200, {2, 20}}, {300, {3, 30}}};
    ASSERT_TRUE(SaveScanInformation(full, (dir / "f").string(), nullptr));
    std::string bytes = ReadFileBytes(dir / "f");
    // Cut inside the third hit: keep the text up to and including "200;2;20;3".
    size_t cut = 0;
    uint8_t k = 0;
    {
        std::string head;
        for (size_t i = 0; i < 22; i += 2) head += static_cast<char>(bytes[i] ^ kScanInfoHeaderMask);
        // The header reads as ENY, a semicolon and three key digits, so the key starts at
        // character 4. It has to be read here because this save was given no key.
        k = static_cast<uint8_t>(std::stoi(head.substr(4, 3)));
        std::string text;
        for (size_t i = 22; i < bytes.size(); i += 2) text += static_cast<char>(bytes[i] ^ k);
        // Adding 4 keeps the third hit's offset and its semicolon but not its type or size. The
        // two hits before it are complete and must survive.
        cut = 22 + 2 * (text.find("300;3") + 4);
    }
    WriteFileBytes(dir / "cut", bytes.substr(0, cut));
    LogRecorder log;
    ScanInfoLoadResult result;
    DeviceRecord d = Load(dir / "cut", &result, &log);
    EXPECT_EQ(result.status, Status::Partial);
    // The XFS directory record comes before the cut record and is whole; the partition record
    // comes after it and is never reached.
    EXPECT_EQ(d.scan.xfsDirBlocks, full.scan.xfsDirBlocks);
    EXPECT_EQ(d.scan.carvingHits.size(), 2u);
    EXPECT_TRUE(d.partitions.empty());
    ASSERT_GE(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].title, "error");
    EXPECT_EQ(log.records[0].level, 3);
    EXPECT_EQ(log.records[0].text, "打开/创建设备失败:" + (dir / "cut").string());
}

TEST(ScanInfoFile, ForeignAndDamagedFiles) {
    TempDir dir;
    ASSERT_TRUE(SaveScanInformation(Filled(), (dir / "good").string(), nullptr, 150));
    const std::string good = ReadFileBytes(dir / "good");
    struct Case {
        const char* name;
        std::string bytes;
        Status status;
    };
    std::string wrongKey = good;
    // The header names another key: the first record tag no longer reads.
    for (size_t i = 0; i < 22; ++i) wrongKey[i] = static_cast<char>(wrongKey[i] ^ kScanInfoHeaderMask);
    // Bytes 8 to 13 are the three key digits as UTF-16, unmasked by the loop before. The literal
    // is split because \0 followed directly by 5 would be read as one octal escape.
    wrongKey.replace(8, 6, std::string("1\0" "5\0" "1\0", 6));
    for (size_t i = 0; i < 22; ++i) wrongKey[i] = static_cast<char>(wrongKey[i] ^ kScanInfoHeaderMask);
    std::string digit = good;
    // Byte 8 after the header is the low byte of the fifth character, the first one behind the tag
    // and its semicolon. XOR with 150 makes it read as x once unscrambled.
    digit[22 + 8] = static_cast<char>('x' ^ 150);  // "EOD;x048576;..."
    const Case cases[] = {
        {"empty file", "", Status::NotScanInfo},
        {"text file", "hello, world\n", Status::NotScanInfo},
        {"wrong key", wrongKey, Status::Partial},
        {"letter in a number", digit, Status::Partial},
        {"garbage after the end", good + "junk data", Status::Complete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "f", c.bytes);
        LogRecorder log;
        ScanInfoLoadResult result;
        DeviceRecord d = Load(dir / "f", &result, &log);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(log.records.empty());  // every one of them is reported
        // In these cases the damage lies at or before the first item, so nothing of the first
        // record may be taken over.
        if (c.status != Status::Complete) {
            EXPECT_TRUE(d.scan.extInodeRuns.empty());
        }
    }
    LogRecorder log;
    ScanInfoLoadResult result;
    Load(dir / "missing", &result, &log);
    EXPECT_EQ(result.status, Status::OpenFailed);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "打开/创建设备失败:" + (dir / "missing").string() + " (No such file or directory)");

    // Every byte flipped in turn: the loader ends, whatever it finds.
    WriteFileBytes(dir / "f", good);
    int fd = ::open((dir / "f").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < good.size(); ++i) {
        // The flipped bit moves with the offset, so all eight bit positions get used. The original
        // byte is written back after each load, which keeps every trial one bit away from the good
        // file.
        char flipped = static_cast<char>(good[i] ^ (1 << (i % 8)));
        ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(i)), 1);
        DeviceRecord d = Load(dir / "f");
        EXPECT_LE(d.partitions.size(), 3u);
        ASSERT_EQ(::pwrite(fd, &good[i], 1, static_cast<off_t>(i)), 1);
    }
    ::close(fd);
}

TEST(ScanInfoFile, TextFieldsThatWouldBreakTheRecordAreMended) {
    DeviceRecord d = Device();
    d.path = "DNE.img";  // a relative path that starts like the end mark
    PartitionRecord p = Partition(1, "Partition1", "a;b", "Ext4", 0);
    p.devicePath = "DNE.img";
    d.partitions.push_back(p);
    d.partitions.push_back(Partition(8, "Partition2", "after", "Xfs", 4096));
    d.partitions.back().devicePath = "DNE.img";
    TempDir dir;
    LogRecorder log;
    ASSERT_TRUE(SaveScanInformation(d, (dir / "f").string(), &log));
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, 2);

    DeviceRecord loaded = Device();
    loaded.path = "DNE.img";
    LogRecorder loadLog;
    ASSERT_TRUE(OpenScanInformation(loaded, (dir / "f").string(), &loadLog));
    ASSERT_EQ(loaded.partitions.size(), 2u);
    // The semicolon separates fields, so it was saved as the full-width U+FF1B. The literal is
    // split because b is a hex digit and would extend the last escape.
    EXPECT_EQ(loaded.partitions[0].label, "a\xEF\xBC\x9B" "b");
    EXPECT_EQ(loaded.partitions[0].devicePath, "./DNE.img");
    EXPECT_EQ(loaded.partitions[1].label, "after");
    EXPECT_TRUE(loadLog.records.empty());  // "./DNE.img" is the same device
}

// A file manager opens the file from another folder: an image named relative when it was
// saved is stored by its absolute path.
TEST(ScanInfoFile, RelativeImagePathIsStoredAbsolute) {
    TempDir dir;
    WriteFileBytes(dir / "disk.img", std::string(4096, '\0'));
    DeviceRecord d = Device();
    d.path = "disk.img";
    PartitionRecord p = Partition(1, "Partition1", "label", "Ext4", 0);
    p.devicePath = "disk.img";
    d.partitions.push_back(p);
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    bool saved = SaveScanInformation(d, "f.qxscn", nullptr);
    // The working directory belongs to the whole process. It is put back before the ASSERT, which
    // would otherwise leave the test early and strand later tests in a folder about to be removed.
    std::filesystem::current_path(before);
    ASSERT_TRUE(saved);

    // The temporary folder may be reached through a symbolic link, while the working directory is
    // reported resolved, so the expected path has to be made canonical as well.
    std::string absolute = (std::filesystem::canonical(dir.path()) / "disk.img").string();
    DeviceRecord loaded = Device();
    loaded.path = absolute;
    LogRecorder log;
    ASSERT_TRUE(OpenScanInformation(loaded, (dir / "f.qxscn").string(), &log));
    ASSERT_EQ(loaded.partitions.size(), 1u);
    EXPECT_EQ(loaded.partitions[0].devicePath, absolute);
    EXPECT_TRUE(log.records.empty());  // the same device, no warning
}

TEST(ScanInfoFile, FileOfAnotherDeviceLoadsWithAWarning) {
    TempDir dir;
    ASSERT_TRUE(SaveScanInformation(Filled(), (dir / "f").string(), nullptr));
    DeviceRecord other = Device();
    other.path = other.displayName = "/images/other.img";
    LogRecorder log;
    // A path mismatch does not stop the load: it returns true and adds all three partitions, and
    // the one log record names the device the file came from.
    EXPECT_TRUE(OpenScanInformation(other, (dir / "f").string(), &log));
    EXPECT_EQ(other.partitions.size(), 3u);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].title, "warning");
    EXPECT_THAT(log.records[0].text, ::testing::HasSubstr(kDevicePath));
}

TEST(ScanInfoFile, SavingNeverOverwritesTheSource) {
    TempDir dir;
    auto image = dir / "disk.img";
    WriteFileBytes(image, std::string(4096, 'x'));
    DeviceRecord d = Device();
    d.path = image.string();
    LogRecorder log;
    EXPECT_FALSE(SaveScanInformation(d, image.string(), &log));
    // The return value alone would not show an image emptied before the refusal, so its content is
    // compared too.
    EXPECT_EQ(ReadFileBytes(image), std::string(4096, 'x'));
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, 3);
    // Nor a folder that cannot hold it: the failure is the open record.
    LogRecorder log2;
    EXPECT_FALSE(SaveScanInformation(d, (dir / "no" / "such").string(), &log2));
    ASSERT_EQ(log2.records.size(), 1u);
    EXPECT_EQ(log2.records[0].text, "打开/创建设备失败:" + (dir / "no" / "such").string() + " (No such file or directory)");
}

TEST(ScanInfoFile, WriteFailureIsReported) {
    // On Linux this device can be opened but answers writes with a disk-full error, which gets the
    // save past opening and into its write failure path. Where it is absent the test fails instead
    // of passing unrun.
    if (!std::filesystem::exists("/dev/full")) GTEST_FAIL() << "/dev/full is needed";
    LogRecorder log;
    EXPECT_FALSE(SaveScanInformation(Filled(), "/dev/full", &log));
    ASSERT_FALSE(log.records.empty());
    EXPECT_THAT(log.records.back().text, ::testing::HasSubstr("Write file failed: /dev/full"));
}
