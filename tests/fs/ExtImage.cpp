/*
 * Builds ext images with the e2fsprogs tools, runs the analysis on them and flattens the result
 * for comparison. A test makes an image from a source folder, may alter it with debugfs, and
 * passes it to AnalyseExtImage, which pairs a device with a partition record and keeps context,
 * log and result together in one Analysis. ListExtTree and ListSourceTree then give maps of the
 * same shape, keyed by paths under Root, so the two sides compare entry by entry.
 */
#include "fs/ExtImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <random>

#include "core/Bytes.h"
#include "devices/Device.h"
#include "devices/Discovery.h"
#include "fs/Analysis.h"
#include "fs/EntryKind.h"
#include "support/TestSupport.h"

namespace quendra::test {

namespace fs = std::filesystem;

bool CapturingTarget::has(uint8_t level, const std::string& title, const std::string& textStart) const {
    // Level and title must match exactly, the text only at its start, so an empty textStart
    // accepts any text.
    for (const auto& r : records)
        if (r.level == level && r.title == title && r.text.rfind(textStart, 0) == 0) return true;
    return false;
}

std::optional<PartitionRecord> DetectedExtRecord(const fs::path& image) {
    DeviceList list;
    if (!OpenImageFile(image.string(), list) || list.empty()) return std::nullopt;
    // The prefix test accepts every name that starts with Ext; the record is returned by value
    // because the list dies with this call.
    for (const PartitionRecord& p : list.back().partitions)
        if (p.fileSystem.rfind("Ext", 0) == 0) return p;
    return std::nullopt;
}

PartitionRecord ExtRecordFromImage(const fs::path& image) {
    std::string head(4096, '\0');
    std::ifstream in(image, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The superblock starts at byte 1024 whatever the block size. In an image shorter than head,
    // the bytes not read stay zero.
    Bytes sb = Bytes(reinterpret_cast<const uint8_t*>(head.data()), head.size()).sub(1024, 1024);
    PartitionRecord p;
    p.devicePath = image.string();
    p.name = "Partition0";
    p.fileSystem = "Ext4";
    p.sectorSize = 512;
    // The field is a shift count: 0 gives 1024-byte blocks, 2 gives 4096.
    p.blockSize = 1024u << sb.u32le(24);
    uint64_t blocks = sb.u32le(4) | (static_cast<uint64_t>(sb.u32le(0x150)) << 32);
    // The high half of the block count means something only with the 64bit feature (0x80); without
    // it the low 32 bits are the whole count.
    if (!(sb.u32le(96) & 0x80)) blocks = sb.u32le(4);
    // Revision 0 has no inode size field; its inodes are 128 bytes.
    p.metadataSize = sb.u32le(76) >= 1 ? sb.u16le(88) : 128;
    p.metadataCount = sb.u32le(224);
    p.extraValue = sb.u32le(0);
    p.clusterBase = static_cast<uint64_t>(sb.u32le(32)) * p.blockSize;
    p.start = 0;
    p.size = blocks * p.blockSize;
    // The group descriptors start in the block after the superblock's: 1024-byte blocks give (1 +
    // 1) * 1024 = 2048, 4096-byte blocks (0 + 1) * 4096 = 4096.
    p.metadataPosition = (1024 / p.blockSize + 1) * static_cast<uint64_t>(p.blockSize);
    p.extraPosition = static_cast<uint64_t>(sb.u32le(40)) * p.metadataSize;
    // No table: the whole image is the partition.
    p.tableEnd = fs::file_size(image) / 512 * 512;
    return p;
}

std::unique_ptr<Analysis> AnalyseExtImage(const fs::path& image, uint8_t options,
                                          const std::function<void(Analysis&)>& edit) {
    // The context points into this object, so it lives on the heap, where returning it moves
    // nothing.
    auto a = std::make_unique<Analysis>();
    a->device.kind = DeviceKind::ImageFile;
    a->device.path = image.string();
    a->device.displayName = image.string();
    a->device.sectorSize = 512;
    a->device.size = fs::file_size(image);
    // Partition detection fills the record; a damaged image it no longer recognises is read
    // with the fields taken straight from the superblock.
    auto detected = DetectedExtRecord(image);
    a->partition = detected ? *detected : ExtRecordFromImage(image);
    a->ctx.log = &a->log;
    a->ctx.progress = &a->log;
    a->ctx.options = options;
    // Runs before the device is opened, so edit can replace it whole; ctx.device and ctx.partition
    // are set afterwards and override what edit stores there.
    if (edit) edit(*a);
    a->ctx.device = &a->device;
    a->ctx.partition = &a->partition;
    DeviceHandle handle(&a->device);
    EXPECT_TRUE(OpenDevice(handle));
    a->result = AnalyseExt(a->ctx, handle);
    CloseDevice(handle);
    return a;
}

void SetMtime(const fs::path& path, uint32_t mtime) {
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), tv);
}

void WriteRandom(const fs::path& path, size_t size, uint32_t seed, uint32_t mtime) {
    std::mt19937 rng(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    WriteFileBytes(path, data);
    // Must follow the write, which itself updates the modification time.
    SetMtime(path, mtime);
}

std::string KindName(uint8_t kind) {
    switch (kind) {
        case 1: return "DeletedDir";
        case 2: return "DeletedFile";
        case 3: return "Dir";
        case 4: return "File";
        case 5: return "Other";
        default: return "?" + std::to_string(kind);
    }
}

namespace {
void Walk(const ExtEntry& e, const std::string& path, std::map<std::string, Listed>& out, int depth) {
    // Stops the descent if child lists form a loop.
    ASSERT_LT(depth, 1000) << path;
    Listed l{KindName(e.kind), IsDirKind(e.kind) ? 0 : e.size, e.mtime};
    EXPECT_TRUE(out.emplace(path, l).second) << "listed twice: " << path;
    for (const ExtEntry* c : e.children) Walk(*c, path + "/" + c->name, out, depth + 1);
}
}  // namespace

std::map<std::string, Listed> ListExtTree(const AnalysisContext& ctx) {
    std::map<std::string, Listed> out;
    // Key 2 holds Root and key 0 the extra found files; a missing one is skipped.
    for (uint64_t key : {2ull, 0ull}) {
        auto it = ctx.extTree.find(key);
        if (it != ctx.extTree.end()) Walk(it->second, it->second.name, out, 0);
    }
    return out;
}

std::map<std::string, Listed> ListSourceTree(const fs::path& dir) {
    std::map<std::string, Listed> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        // lstat describes a symbolic link itself: a link to small.txt is a File of size 9.
        lstat(it->path().c_str(), &st);
        std::string path = "Root/" + fs::relative(it->path(), dir).string();
        bool isDir = S_ISDIR(st.st_mode);
        out[path] = Listed{isDir ? "Dir" : "File", isDir ? 0 : static_cast<uint64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtime)};
    }
    return out;
}

bool MakeExtImage(const fs::path& image, const fs::path& source, const std::vector<std::string>& args,
                  uint64_t sizeKiB) {
    if (!RequireTool("mke2fs")) return false;
    std::vector<std::string> argv{"mke2fs", "-q", "-F"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-d", source.string(), image.string(), std::to_string(sizeKiB) + "k"});
    return MustRun(argv);
}

bool DebugfsWrite(const fs::path& image, const std::vector<std::string>& requests) {
    if (!RequireTool("debugfs")) return false;
    fs::path script = image.string() + ".debugfs";
    {
        // The inner scope closes the script, flushing it before debugfs reads it.
        std::ofstream out(script);
        for (const auto& r : requests) out << r << "\n";
    }
    return MustRun({"debugfs", "-w", "-f", script.string(), image.string()});
}

}  // namespace quendra::test
