/*
 * Prepares XFS images for the suites and reads the engine's results back from them. A source
 * folder is written and recorded in memory, turned into a proto file and handed to mkfs.xfs. The
 * image is then opened, its partition record detected or supplied, and AnalyseXfs fills the entry
 * tree. The last two functions turn that tree into paths and file contents, which a test compares
 * with what it wrote. They need the analysed object alive, since entries, partition and handle are
 * all used through it.
 */
#include "fs/XfsTestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <fmt/format.h>
#include <sstream>

#include "core/Bytes.h"
#include "fs/Analysis.h"
#include "devices/Discovery.h"
#include "fs/Content.h"
#include "fs/MemorySink.h"
#include "support/TestSupport.h"

namespace quendra::test {

namespace fs = std::filesystem;

namespace {

// Writes the entries inside dir only. The caller writes the line that opens the directory and the
// "$" that closes it, both here in the recursion and in MakeXfsImage for the root.
void ProtoDir(std::ostringstream& out, const fs::path& dir) {
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
    // Directory iteration has no defined order, so sorting keeps the proto the same from run to
    // run.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::string name = e.path().filename().string();
        if (e.is_directory()) {
            out << name << " d--755 0 0\n";
            ProtoDir(out, e.path());
            out << "$\n";
        } else {
            out << name << " ---644 0 0 " << fs::absolute(e.path()).string() << "\n";
        }
    }
}

void AddFile(XfsSourceTree& t, const std::string& rel, const std::string& content) {
    fs::create_directories((t.root / rel).parent_path());
    WriteFileBytes(t.root / rel, content);
    t.files[rel] = content;
    // Each parent is recorded up to the top: "deep/d0/leaf.txt" adds "deep/d0" and "deep", then
    // the empty path ends the loop. rel must be relative, because the parent of "/" is "/" again.
    for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path()) t.dirs.insert(p.string());
}

}  // namespace

void BuildXfsSourceTree(XfsSourceTree& t, const fs::path& root) {
    t.root = root;
    for (const char* n : {"a", "b", "c"}) AddFile(t, std::string("small/") + n, std::string("alpha-") + n);
    for (int i = 0; i < 40; ++i) AddFile(t, fmt::format("block/f{:02}", i), fmt::format("block {}", i));
    for (int i = 0; i < 300; ++i)
        AddFile(t, fmt::format("leaf/entry_with_a_longer_name_{:03}", i), fmt::format("leaf {}\n", i));
    for (int i = 0; i < 3000; ++i) AddFile(t, fmt::format("node/n{:04}_padding_for_width", i), std::to_string(i));
    AddFile(t, "zero", "");
    AddFile(t, "one", "1");
    AddFile(t, "中文目录/文件名.txt", "utf8 name");
    AddFile(t, "ünïcödé-ñame", "latin");
    // The fixed seed gives the same bytes on each run. The length, 3145851, is 123 bytes past a
    // multiple of 4096, so the last block is only partly used.
    std::mt19937 rng(7);
    std::string big(3 * 1024 * 1024 + 123, '\0');
    for (auto& ch : big) ch = static_cast<char>(rng());
    AddFile(t, "big.bin", big);
    std::string deep = "deep";
    for (int i = 0; i < 20; ++i) deep += fmt::format("/d{}", i);
    AddFile(t, deep + "/leaf.txt", "deep leaf");
}


bool MakeXfsImage(const fs::path& image, const fs::path& source, const std::vector<std::string>& extraArgs,
                  uint64_t imageBytes) {
    std::ostringstream proto;
    proto << "/dev/null\n0 0\nd--755 0 0\n";
    ProtoDir(proto, source);
    proto << "$\n";
    fs::path protoPath = image.string() + ".proto";
    WriteFileBytes(protoPath, proto.str());
    { std::ofstream(image, std::ios::binary | std::ios::trunc); }
    // resize_file needs an existing file, which the truncating stream above creates. It also drops
    // old contents, so the whole image reads as zeros before mkfs.xfs runs.
    fs::resize_file(image, imageBytes);
    std::vector<std::string> argv = {"mkfs.xfs", "-q", "-f"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    argv.insert(argv.end(), {"-p", protoPath.string(), image.string()});
    // mkfs.xfs refuses small file systems outside its own test environment.
    return MustRun(argv, {"TEST_DEV=1", "TEST_DIR=1", "QA_CHECK_FS=1"});
}

// Returns a value, so it cannot use ASSERT. A failure is recorded and an empty record comes back.
PartitionRecord XfsPartitionFromImage(const fs::path& image) {
    DeviceList list;
    EXPECT_TRUE(OpenImageFile(image.string(), list));
    if (list.empty() || list.back().partitions.size() != 1) {
        ADD_FAILURE() << "no single partition detected in " << image;
        return {};
    }
    return list.back().partitions.front();
}

PartitionRecord XfsPartitionFromSuperblock(const fs::path& image) {
    std::string sbBytes = ReadFileBytes(image).substr(0, 512);
    Bytes sb(reinterpret_cast<const uint8_t*>(sbBytes.data()), sbBytes.size());
    PartitionRecord p;
    p.devicePath = image.string();
    p.name = "Partition0";
    p.fileSystem = "Xfs";
    // Superblock fields are big-endian. Several generic members carry XFS values here: clusterBase
    // is the root inode number, not a byte position, and metadataPosition and extraValue are shift
    // counts.
    p.blockSize = sb.u32be(0x04);
    p.size = sb.u64be(0x08) * p.blockSize;
    p.sectorSize = sb.u16be(0x66);
    p.metadataSize = sb.u16be(0x68);
    // Directory block size as a shift of the block size: 1024 with a shift of 2 gives 4096.
    p.metadataCount = p.blockSize << sb.u8(0xC0);
    p.extraValue = sb.u8(0x7C);
    p.clusterBase = sb.u64be(0x38);
    p.metadataPosition = sb.u8(0x7B);
    p.extraPosition = sb.u32be(0x54);
    return p;
}

// The check covers an object whose analysis stopped before the handle was assigned.
XfsAnalysed::~XfsAnalysed() {
    if (handle.record) CloseDevice(handle);
}

// A failed ASSERT only returns from here, so callers must still look at a.ok. Without partition,
// the detected record is used.
void AnalyseXfsImage(XfsAnalysed& a, const fs::path& image, const PartitionRecord* partition, uint8_t options,
                     ReportTarget* log) {
    DeviceList list;
    ASSERT_TRUE(OpenImageFile(image.string(), list));
    a.device = list.back();
    // Must come before ctx.partition takes the address of the first element; replacing the vector
    // later would leave that pointer dangling.
    if (partition) a.device.partitions = {*partition};
    ASSERT_EQ(a.device.partitions.size(), 1u);
    a.handle = DeviceHandle(&a.device);
    ASSERT_TRUE(OpenDevice(a.handle));
    a.ctx.device = &a.device;
    a.ctx.partition = &a.device.partitions.front();
    a.ctx.options = options;
    a.ctx.log = log;
    a.ok = AnalyseXfs(a.ctx, a.handle);
}

// The returned pointers refer to entries in ctx.xfsTree and last only as long as those do.
std::map<std::string, const XfsEntry*> XfsPaths(const AnalysisContext& ctx) {
    std::map<std::string, const XfsEntry*> out;
    std::function<void(const XfsEntry&, const std::string&, int)> walk = [&](const XfsEntry& e, const std::string& path,
                                                                             int depth) {
        // A cycle makes an ever longer path, so the duplicate check below would not stop it; the
        // depth limit does.
        ASSERT_LT(depth, 1000) << "cycle below " << path;
        if (e.kind == 0) return;  // hidden: unreadable inodes
        EXPECT_TRUE(out.emplace(path, &e).second) << "listed twice: " << path;
        for (const XfsEntry* child : e.children) walk(*child, path + "/" + child->name, depth + 1);
    };
    for (uint64_t key : {ctx.partition ? XfsRootKey(*ctx.partition) : 128, uint64_t{0}}) {
        auto [first, last] = ctx.xfsTree.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (IsDirKind(it->second.kind)) walk(it->second, it->second.name, 0);
    }
    return out;
}

// Reads through a.handle, so it must still be open.
std::string XfsFileBytes(XfsAnalysed& a, const XfsEntry& entry) {
    ContentContext cc;
    cc.device = &a.handle;
    cc.analysis = &a.ctx;
    cc.log = a.ctx.log;
    MemorySink sink(entry.size);
    WriteXfsContent(cc, entry, sink);
    return std::string(sink.bytes().begin(), sink.bytes().end());
}

}  // namespace quendra::test
