// Sizes an image states that its device does not have: a carved file whose header claims more
// than the image holds is listed and saved with the bytes that exist and marked truncated; a
// scan-information file whose items lie past the device loads with those items refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/DeviceOptions.h"
#include "fs/FileTypes.h"
#include "scan/ScanInfoFile.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;

constexpr uint64_t kImageBytes = 4 << 20, kBmpAt = 1 << 20;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void PutLe32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A 64 × 64 bitmap made by ImageMagick, its header patched, at 1 MiB in 4 MiB of zeros.
std::string BmpImage(const TempDir& dir, uint32_t statedSize, uint32_t width, uint32_t height, uint16_t bpp) {
    const std::string bmp = (dir / "red.bmp").string();
    EXPECT_TRUE(MustRun({"convert", "-size", "64x64", "xc:red", "bmp3:" + bmp}));
    std::string file = ReadFileBytes(bmp);
    EXPECT_EQ(file.size(), 54u + 64 * 64 * 3);
    PutLe32(file, 2, statedSize);
    PutLe32(file, 18, width);
    PutLe32(file, 22, height);
    file[28] = static_cast<char>(bpp);
    std::string image(kImageBytes, '\0');
    image.replace(kBmpAt, file.size(), file);
    const std::string path = (dir / "huge-bmp.img").string();
    WriteFileBytes(path, image);
    return path;
}

// Every file under dir with its size.
std::map<std::string, uint64_t> SavedFiles(const fsys::path& dir) {
    std::map<std::string, uint64_t> out;
    for (const auto& e : fsys::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fsys::relative(e.path(), dir).string()] = e.file_size();
    return out;
}

TEST(HostileSizes, CarvedFileNeverClaimsBytesPastTheImage) {
    if (!RequireTool("convert")) return;
    struct Case {
        const char* name;
        uint32_t stated, width, height;
        uint16_t bpp;
        bool exact;
        uint64_t length;  // what the hit covers
        bool truncated;
    };
    const uint64_t room = kImageBytes - kBmpAt;
    const Case cases[] = {
        // Without exact ends the stated size is all there is: it is cut at the image end.
        {"size field says 4 GiB", 0xFFFFFFFF, 64, 64, 24, false, room, true},
        // The header's own numbers give 12342 bytes, and the 4 GiB is not believed.
        {"size field says 4 GiB, exact", 0xFFFFFFFF, 64, 64, 24, true, 54 + 64 * 64 * 3, false},
        // Pixels of a 60000-wide bitmap would run 11 MB past the image.
        {"pixels past the end, exact", 0xFFFFFFFF, 60000, 64, 24, true, room, true},
        // 2^31 rows of 2^33 bytes: a product that wraps to 0 must not make a 54-byte file.
        {"pixels of 2^64 bytes, exact", 0xFFFFFFFF, 0x80000000, 0x80000000, 32, true, room, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = BmpImage(dir, c.stated, c.width, c.height, c.bpp);
        const fsys::path out = dir / "out";
        std::vector<std::string> argv = {QuendraCli(), "carve", image, "--types", "BMP", "--json", "--out", out.string()};
        if (c.exact) argv.push_back("--exact");
        RunResult r = test::Run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json hits = nlohmann::json::parse(r.out)["hits"];
        ASSERT_EQ(hits.size(), 1u) << r.out;
        EXPECT_EQ(hits[0]["offset"], kBmpAt);
        EXPECT_EQ(hits[0]["length"], c.length);
        EXPECT_EQ(hits[0]["truncated"], c.truncated);
        EXPECT_EQ(hits[0]["size"], c.stated);  // the header's word, whatever is made of it
        EXPECT_LE(hits[0]["length"].get<uint64_t>(), kImageBytes);
        const auto saved = SavedFiles(out);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.begin()->second, c.length) << saved.begin()->first;
        EXPECT_EQ(Has(r.err, "the file is incomplete"), c.truncated) << r.err;
        // The bytes saved are the image's own.
        EXPECT_EQ(ReadFileBytes(out / saved.begin()->first), ReadFileBytes(image).substr(kBmpAt, c.length));
    }
}

// Items of a file written for this image whose offsets or sizes the image does not have
// (2^64 - 1 among them) are refused and named in the log; the others load and the load is
// complete.
TEST(HostileSizes, ScanInfoItemsPastTheDeviceAreRefused) {
    TempDir dir;
    const std::string image = (dir / "disk.img").string();
    WriteFileBytes(image, std::string(kImageBytes, '\0'));
    DeviceRecord device;
    ASSERT_EQ(cli::DeviceFromPath(image, device, nullptr), cli::DeviceStatus::Ok);
    const auto bmp = static_cast<uint32_t>(FileType::BMP);
    device.scan.carvingHits = {{0, {bmp, 54}},
                               {512, {bmp, UINT64_MAX}},
                               {1024, {bmp, kImageBytes}},  // one byte too many
                               {kImageBytes, {bmp, 1}}};
    device.scan.extInodeRuns = {{4096, 8}, {kImageBytes - 512, 2}, {-512, 1}};
    device.scan.xfsDirBlocks = {{int64_t{1} << 40, 1}};
    PartitionRecord far;
    far.devicePath = image;
    far.name = "Partition1";
    far.fileSystem = "Ext4";
    far.originCode = 8;
    far.start = 1ull << 40;
    far.size = 1 << 20;
    device.partitions.push_back(far);
    far.name = "Partition2";
    far.start = 4096;
    far.size = UINT64_MAX;
    device.partitions.push_back(far);
    const std::string file = (dir / "hostile.qxscn").string();
    ASSERT_TRUE(SaveScanInformation(device, file, nullptr));

    DeviceRecord loaded;
    ASSERT_EQ(cli::DeviceFromPath(image, loaded, nullptr), cli::DeviceStatus::Ok);
    LogRecorder log;
    ScanInfoLoadResult result;
    EXPECT_TRUE(OpenScanInformation(loaded, file, &log, &result));
    EXPECT_EQ(result.status, ScanInfoLoadResult::Status::Complete);
    EXPECT_EQ(result.itemsRefused, 8u);
    EXPECT_EQ(loaded.scan.carvingHits, (std::map<int64_t, CarvingHit>{{0, {bmp, 54}}}));
    EXPECT_EQ(loaded.scan.extInodeRuns, (std::map<int64_t, uint32_t>{{4096, 8}}));
    EXPECT_TRUE(loaded.scan.xfsDirBlocks.empty());
    EXPECT_EQ(loaded.partitions.size(), device.partitions.size() - 2);
    std::string said;
    for (const auto& rec : log.records) said += rec.title + ": " + rec.text + "\n";
    EXPECT_TRUE(Has(said, "3 item(s) of record \"TYP\" refused, the first at offset 512: its size "
                          "18446744073709551615 runs past the end of the device (4194304 bytes)"))
        << said;
    EXPECT_TRUE(Has(said, "2 item(s) of record \"EOD\" refused")) << said;
    EXPECT_TRUE(Has(said, "1 item(s) of record \"XIR\" refused")) << said;
    EXPECT_TRUE(Has(said, "2 item(s) of record \"TAP\" refused")) << said;

    // The command line says the same and goes on.
    RunResult r = test::Run({QuendraCli(), "partitions", image, "--scan-info", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "refused, the first at offset 512")) << r.err;
}

}  // namespace
}  // namespace quendra::test
