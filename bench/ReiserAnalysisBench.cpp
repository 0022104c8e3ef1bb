// ReiserFS analysis speed and memory. Usage:
//   bench_ReiserAnalysisBench [--files N] [IMAGE]
// Without IMAGE it builds a 3.6 tree of N small files (default 200000, folders of 1000) block
// by block in a temporary file, analyses it, reads every file back, and prints entries per
// second, bytes per second and the peak resident size. With IMAGE (a ReiserFS at byte 0) it
// analyses that instead.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/fs/reiser/ReiserImageWriter.h"
#include "devices/Device.h"
#include "fs/Analysis.h"
#include "fs/Content.h"

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::test;

namespace {

// Times ReiserFS analysis and file reading on one image and prints the rates with the memory peak.
// MakeImage describes folders and files as tree items, and TreeBuilder packs those into leaves,
// stacks internal levels on top and hands the blocks to ReiserImageWriter. main builds such an
// image unless one is named, fills a device and partition record by hand, and runs AnalyseReiser.
// The second timing walks the ctx.reiserTree left by the analysis and sends file content to
// CountSink, so it has to come after it.
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kFanOut = 150;  // children per internal node

// Drops the data and adds up its length, so the content timing includes no output file. One sink
// serves the whole run, which makes bytes a total.
class CountSink : public ContentSink {
public:
    bool write(uint64_t, const uint8_t*, size_t n) override {
        bytes += n;
        return true;
    }
    uint64_t bytes = 0;
};

// Packs items into leaves in order, then builds internal levels over them.
class TreeBuilder {
public:
    void add(TestItem item) {
        // Each item costs its body plus a 24-byte header, and a leaf has 4096 - 24 = 4072 bytes
        // for them. An item is never split, so a body must stay within 4048 bytes to fit even in
        // an empty leaf.
        size_t need = 24 + item.body.size();
        if (m_used + need > kBlock - 24) flush();
        m_used += need;
        m_items.push_back(std::move(item));
    }

    // Writes everything to path; returns the root block.
    uint32_t write(const fs::path& path) {
        flush();
        uint32_t first = 20 + 1024;  // after the superblock and a journal of 1024 blocks
        std::vector<uint32_t> level;
        for (size_t i = 0; i < m_leaves.size(); ++i) level.push_back(first + static_cast<uint32_t>(i));
        uint32_t next = first + static_cast<uint32_t>(m_leaves.size());
        // Nodes are kept bottom level first, left to right, because the level numbering below
        // counts them off in that order. With 300 leaves in blocks 1044 to 1343, the first pass
        // makes nodes 1344 and 1345 and the second makes the root 1346.
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> nodes;
        // The height starts at 2 for a lone leaf and grows with each pass, so it is one more than
        // the root's level: 300 leaves give a root at level 3 and height 4.
        uint16_t height = 2;
        while (level.size() > 1) {
            std::vector<uint32_t> up;
            for (size_t i = 0; i < level.size(); i += kFanOut) {
                std::vector<uint32_t> children(level.begin() + static_cast<std::ptrdiff_t>(i),
                                               level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + kFanOut)));
                nodes.push_back({next, children});
                up.push_back(next++);
            }
            level = up;
            ++height;
        }
        ReiserImageWriter w(next + 1, kBlock);
        for (size_t i = 0; i < m_leaves.size(); ++i) w.leaf(first + static_cast<uint32_t>(i), m_leaves[i]);
        // Node levels follow from the block numbers: leaves are level 1, each pass one more.
        uint16_t nodeLevel = 2;
        // atLevel is the number of nodes in the current level, rounded up as the grouping above
        // does: 300 leaves give 2 nodes, and those 2 give 1.
        size_t atLevel = (m_leaves.size() + kFanOut - 1) / kFanOut, done = 0;
        for (const auto& [block, children] : nodes) {
            w.node(block, nodeLevel, children);
            if (++done == atLevel) {
                ++nodeLevel;
                done = 0;
                atLevel = (atLevel + kFanOut - 1) / kFanOut;
            }
        }
        // level holds just the root by now. front() needs at least one leaf, which MakeImage
        // ensures by adding the root folder's stat item first.
        w.superblock(level.front(), 18, 1024, height);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << w.bytes();
        return level.front();
    }

private:
    void flush() {
        if (m_items.empty()) return;
        m_leaves.push_back(std::move(m_items));
        m_items.clear();
        m_used = 0;
    }
    std::vector<TestItem> m_items;
    std::vector<std::vector<TestItem>> m_leaves;
    size_t m_used = 0;
};

void MakeImage(const fs::path& path, uint32_t files) {
    TreeBuilder t;
    uint32_t folders = (files + 999) / 1000;
    t.add(StatItem(1, 2, 040755, 48, 1, 1));
    std::vector<TestDirEntry> top;
    for (uint32_t d = 0; d < folders; ++d) top.push_back({"dir" + std::to_string(d), 2, 100 + d});
    for (size_t i = 0; i < top.size(); i += 100)
        t.add(DirItem(1, 2, std::vector<TestDirEntry>(top.begin() + static_cast<std::ptrdiff_t>(i),
                                                      top.begin() + static_cast<std::ptrdiff_t>(std::min(top.size(), i + 100)))));
    // Folders take object ids from 100 and files continue after them: 200000 files make 200
    // folders with ids 100 to 299, so the first file is 300.
    uint32_t object = 100 + folders;
    for (uint32_t d = 0; d < folders; ++d) {
        uint32_t dirId = 100 + d;
        t.add(StatItem(2, dirId, 040755, 48, 1, 1));
        std::vector<TestDirEntry> names;
        uint32_t first = object;
        for (uint32_t f = d * 1000; f < std::min(files, (d + 1) * 1000); ++f)
            names.push_back({"file_" + std::to_string(f) + ".dat", dirId, object++});
        for (size_t i = 0; i < names.size(); i += 100)
            t.add(DirItem(2, dirId, std::vector<TestDirEntry>(names.begin() + static_cast<std::ptrdiff_t>(i),
                                                             names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), i + 100)))));
        for (uint32_t o = first; o < object; ++o) {
            // The size 23 is the length of the text in the next item, newline included; the two
            // have to change together.
            t.add(StatItem(dirId, o, 0100644, 23, 1, 1));
            t.add(DirectItem(dirId, o, 1, "benchmark file content\n"));
        }
    }
    t.write(path);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t files = 200000;
    fs::path image;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            image = a;
    }
    // Stays empty when an image was named, so the cleanup at the end removes only what this run
    // built.
    fs::path temp;
    if (image.empty()) {
        temp = fs::temp_directory_path() / ("reiser-bench-" + std::to_string(getpid()));
        fs::create_directories(temp);
        image = temp / "reiser.img";
        auto t0 = std::chrono::steady_clock::now();
        MakeImage(image, files);
        std::printf("built image of %u files (%.1f MiB) in %.1f s\n", files, fs::file_size(image) / 1048576.0,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = device.displayName = image.string();
    device.sectorSize = 512;
    std::string sb(0x60, '\0');
    {
        std::ifstream in(image, std::ios::binary);
        in.seekg(0x10000);
        in.read(sb.data(), static_cast<std::streamsize>(sb.size()));
    }
    // The superblock lies 64 KiB into the file system, so as many zeros go in front of it to keep
    // its offset in raw the same as in the image.
    std::string raw(0x10000, '\0');
    raw += sb;
    device.partitions.push_back(ReiserPartitionFromBytes(raw, 0));
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();
    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    bool ok = AnalyseReiser(ctx, handle);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("analysis %s: %zu entries in %.3f s, %.0f entries/s\n", ok ? "ok" : "FAILED", ctx.reiserTree.size(),
                seconds, ctx.reiserTree.size() / seconds);

    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    CountSink sink;
    size_t read = 0;
    t0 = std::chrono::steady_clock::now();
    // ReiserFS counts body offsets from 1, so an item at offset 1 begins a file, and the later
    // items of that file start no second read.
    for (const auto& [key, e] : ctx.reiserTree)
        for (const auto& item : e.dataItems)
            if (item.fileOffset == 1 && e.kind == 4) {
                WriteReiserContent(cc, e, item, sink);
                ++read;
            }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CloseDevice(handle);
    // ru_maxrss is in KiB on Linux and is the peak of the whole process, so a run that builds its
    // image counts that memory too.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("content: %zu files, %.1f MiB in %.3f s, %.0f files/s; peak RSS %.1f MiB\n", read,
                sink.bytes / 1048576.0, seconds, read / seconds, usage.ru_maxrss / 1024.0);
    if (!temp.empty()) fs::remove_all(temp);
    return ok ? 0 : 1;
}
