// ReiserFS analysis and listing speed and memory. Usage:
//   bench_ReiserAnalysisBench [--files N] [--write IMAGE] [IMAGE]
// Without IMAGE it builds a 3.6 tree of N small files (default 200000) block by block in a
// temporary file: the shape bench/compare gives ext4 and XFS (d000/s000/file0000000.txt, a
// hundred folders of a thousand files under each top folder, 2 to 480 bytes of content), keys
// in tree order and names in hash order as a real tree holds them. --write IMAGE only builds the image there (to time
// `quendra ls --json IMAGE -p 0` on it). With IMAGE (a ReiserFS at byte 0) it reads that.
//
// It then does what `quendra ls --json` does (analysis, marking, the depth-first listing as
// JSON to /dev/null), prints entries/s and the peak resident size per listed entry, and
// finally reads every file back. The image is built in a child process, so the peak is the
// analysis's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../cli/Json.h"
#include "../tests/fs/reiser/ReiserImageWriter.h"
#include "devices/Device.h"
#include "fs/AnalysePartition.h"
#include "fs/Content.h"
#include "fs/EntryRef.h"
#include "fs/Filter.h"

namespace fs = std::filesystem;
using namespace quendra;
using namespace quendra::test;

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kFanOut = 150;        // children per internal node
constexpr uint32_t kJournalFirst = 18;
constexpr uint32_t kJournalBlocks = 1024;
constexpr uint32_t kFirstLeaf = kJournalFirst + kJournalBlocks + 2;
constexpr uint32_t kNamesPerItem = 100;  // keeps a directory item well inside a block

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

// Packs items (given in key order) into leaves written as they fill, then builds the internal
// levels over them.
class TreeWriter {
public:
    explicit TreeWriter(const fs::path& path) : m_out(path, std::ios::binary | std::ios::trunc) {}

    void add(TestItem item) {
        // Each item costs its body plus a 24-byte header, and a leaf has 4096 - 24 = 4072 bytes
        // for them. An item is never split, so a body must stay within 4048 bytes to fit even in
        // an empty leaf.
        size_t need = 24 + item.body.size();
        if (m_used + need > kBlock - 24) flush();
        m_used += need;
        m_items.push_back(std::move(item));
    }

    void finish() {
        flush();
        std::vector<uint32_t> level = m_leaves;
        uint32_t next = kFirstLeaf + static_cast<uint32_t>(m_leaves.size());
        uint16_t nodeLevel = 2;
        while (level.size() > 1) {
            std::vector<uint32_t> up;
            for (size_t i = 0; i < level.size(); i += kFanOut) {
                std::vector<uint32_t> children(level.begin() + static_cast<std::ptrdiff_t>(i),
                                               level.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(level.size(), i + kFanOut)));
                ReiserImageWriter one(1, kBlock);
                one.node(0, nodeLevel, children);
                put(next, one.bytes());
                up.push_back(next++);
            }
            level = std::move(up);
            ++nodeLevel;
        }
        ReiserImageWriter head(kJournalFirst, kBlock);
        uint32_t blocks = next + 1;
        // The superblock names the whole image; its last block stays zero.
        head.superblock(level.front(), kJournalFirst, kJournalBlocks, nodeLevel);
        PutLe(head.bytes(), 0x10000, blocks, 4);
        m_out.seekp(0);
        m_out.write(head.bytes().data(), static_cast<std::streamsize>(head.bytes().size()));
        put(blocks - 1, std::string(kBlock, '\0'));
    }

private:
    void flush() {
        if (m_items.empty()) return;
        uint32_t block = kFirstLeaf + static_cast<uint32_t>(m_leaves.size());
        ReiserImageWriter one(1, kBlock);
        one.leaf(0, m_items);
        put(block, one.bytes());
        m_leaves.push_back(block);
        m_items.clear();
        m_used = 0;
    }
    void put(uint32_t block, const std::string& bytes) {
        m_out.seekp(static_cast<std::streamoff>(uint64_t{block} * kBlock));
        m_out.write(bytes.data(), kBlock);
    }

    std::ofstream m_out;
    std::vector<TestItem> m_items;
    std::vector<uint32_t> m_leaves;
    size_t m_used = 0;
};

// The r5 name hash: a directory lists its names in this order, not in the order they were made.
uint32_t NameHash(const std::string& name) {
    uint32_t a = 0;
    for (char c : name) {
        a += static_cast<uint32_t>(static_cast<signed char>(c)) << 4;
        a += static_cast<uint32_t>(static_cast<signed char>(c) >> 4);
        a *= 11;
    }
    return a;
}

void AddDirectory(TreeWriter& t, uint32_t parent, uint32_t self, uint32_t grandParent, std::vector<TestDirEntry> names,
                  uint32_t time) {
    t.add(StatItem(parent, self, 040755, 48 + 16 * names.size(), time, time));
    std::stable_sort(names.begin(), names.end(),
                     [](const TestDirEntry& a, const TestDirEntry& b) { return NameHash(a.name) < NameHash(b.name); });
    std::vector<TestDirEntry> all{{".", parent, self}, {"..", grandParent, parent}};
    all.insert(all.end(), names.begin(), names.end());
    for (size_t i = 0, n = 0; i < all.size(); i += kNamesPerItem, ++n) {
        TestItem item = DirItem(parent, self, std::vector<TestDirEntry>(all.begin() + static_cast<std::ptrdiff_t>(i),
                                                                         all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), i + kNamesPerItem))));
        item.offset = 1 + n;  // stands for the hash of the item's first name, ascending
        t.add(std::move(item));
    }
}

std::string Padded(uint32_t v, int width) {
    std::string s = std::to_string(v);
    return std::string(s.size() < static_cast<size_t>(width) ? width - s.size() : 0, '0') + s;
}

// Object ids: the root 2, the top folders from 3, then the folders of a thousand, then the
// files, each in the order made. Keys sort by (parent, object), so emitting the root, the top
// folders, their folders and then the files of each folder is tree order.
void MakeImage(const fs::path& path, uint32_t files) {
    const uint32_t subdirs = (files + 999) / 1000;
    const uint32_t tops = (subdirs + 99) / 100;
    auto topId = [&](uint32_t k) { return 3 + k; };
    auto subId = [&](uint32_t j) { return 3 + tops + j; };
    auto fileId = [&](uint32_t i) { return 3 + tops + subdirs + i; };
    const uint32_t time = 1700000000;
    TreeWriter t(path);

    std::vector<TestDirEntry> names;
    for (uint32_t k = 0; k < tops; ++k) names.push_back({"d" + Padded(k, 3), 2, topId(k)});
    AddDirectory(t, 1, 2, 0, names, time);
    for (uint32_t k = 0; k < tops; ++k) {
        names.clear();
        for (uint32_t j = k * 100; j < std::min(subdirs, (k + 1) * 100); ++j) names.push_back({"s" + Padded(j % 100, 3), topId(k), subId(j)});
        AddDirectory(t, 2, topId(k), 1, names, time);
    }
    for (uint32_t j = 0; j < subdirs; ++j) {
        names.clear();
        for (uint32_t i = j * 1000; i < std::min(files, (j + 1) * 1000); ++i)
            names.push_back({"file" + Padded(i, 7) + ".txt", subId(j), fileId(i)});
        AddDirectory(t, topId(j / 100), subId(j), 2, names, time);
    }
    std::mt19937 random(1);
    std::uniform_int_distribution<int> repeat(1, 60);
    for (uint32_t i = 0; i < files; ++i) {
        const uint32_t parent = subId(i / 1000);
        std::string word = std::to_string(i) + " ", body;
        for (int r = repeat(random); r > 0; --r) body += word;
        t.add(StatItem(parent, fileId(i), 0100644, body.size(), time + i, time + i));
        t.add(DirectItem(parent, fileId(i), 1, std::move(body)));
    }
    t.finish();
}

void AppendNumber(std::string& out, uint64_t v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// The listing `quendra ls --json` writes: every entry below the top-level entries, depth
// first, one JSON object each, written out a megabyte at a time.
size_t ListAsJson(AnalysisContext& ctx, std::FILE* out) {
    std::string buf;
    size_t rows = 0;
    const EntryKeyIndex keys = EntryKeys(ctx, FsKind::Reiser);
    IndexedVisits seen(keys);
    for (const EntryRef& top : TopLevelEntries(ctx, FsKind::Reiser)) {
        ReiserEntry* root = std::get<ReiserEntry*>(top);
        std::string path;
        std::vector<size_t> prefix{0};
        WalkTree(
            *root,
            [&](ReiserEntry& e, ReiserEntry*, size_t depth) {
                prefix.resize(depth + 1);
                path.resize(prefix[depth]);
                path += e.name;
                if (depth > 0) {
                    buf += ",{\"path\":";
                    cli::AppendJsonString(buf, path);
                    buf += ",\"kind\":\"";
                    buf += IsDirKind(e.kind) ? "Dir" : "File";
                    buf += "\",\"size\":";
                    AppendNumber(buf, e.size);
                    buf += ",\"mtime\":";
                    AppendNumber(buf, e.mtime);
                    buf += ",\"ctime\":";
                    AppendNumber(buf, e.ctime);
                    buf += ",\"id\":";
                    AppendNumber(buf, seen.keyOf(&e).value_or(0));
                    buf += '}';
                    ++rows;
                    if (buf.size() >= (1u << 20)) {
                        std::fwrite(buf.data(), 1, buf.size(), out);
                        buf.clear();
                    }
                }
                if (!IsDirKind(e.kind)) return false;
                path += '/';
                prefix.push_back(path.size());
                return true;
            },
            [](ReiserEntry&, ReiserEntry*) {}, seen);
    }
    std::fwrite(buf.data(), 1, buf.size(), out);
    return rows;
}

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t files = 200000;
    fs::path image, writeTo;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--write" && i + 1 < argc)
            writeTo = argv[++i];
        else
            image = a;
    }
    fs::path temp;
    if (image.empty()) {
        if (writeTo.empty()) {
            temp = fs::temp_directory_path() / ("reiser-bench-" + std::to_string(getpid()));
            fs::create_directories(temp);
            image = temp / "reiser.img";
        } else {
            image = writeTo;
        }
        auto t0 = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            MakeImage(image, files);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "building the image failed\n");
            return 1;
        }
        std::printf("built image of %u files (%.1f MiB) in %.1f s\n", files, fs::file_size(image) / 1048576.0, Since(t0));
        if (!writeTo.empty()) return 0;
    }

    DeviceRecord device;
    device.kind = DeviceKind::ImageFile;
    device.path = device.displayName = image.string();
    device.sectorSize = 512;
    std::string head(0x10060, '\0');
    std::ifstream(image, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    device.partitions.push_back(ReiserPartitionFromBytes(head, 0));
    AnalysisContext ctx;
    ctx.device = &device;
    ctx.partition = &device.partitions.front();

    auto t0 = std::chrono::steady_clock::now();
    bool ok = AnalysePartition(ctx, FilterSettings{}, 0);
    const double analysis = Since(t0);
    std::FILE* null = std::fopen("/dev/null", "wb");
    t0 = std::chrono::steady_clock::now();
    const size_t rows = ListAsJson(ctx, null);
    const double listing = Since(t0);
    std::fclose(null);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = usage.ru_maxrss * 1024.0;
    std::printf("analysis %s: %zu entries in %.3f s; listing %zu rows in %.3f s\n", ok ? "ok" : "FAILED",
                ctx.reiserTree.size(), analysis, rows, listing);
    std::printf("ls --json: %.0f entries/s, peak RSS %.1f MiB, %.0f B/entry\n", rows / (analysis + listing),
                peak / 1048576.0, rows ? peak / rows : 0.0);

    DeviceHandle handle(&device);
    if (!OpenDevice(handle)) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    CountSink sink;
    size_t read = 0;
    t0 = std::chrono::steady_clock::now();
    for (const auto& [key, e] : ctx.reiserTree)
        for (const auto& item : e.dataItems)
            if (item.fileOffset == 1 && e.kind == static_cast<uint8_t>(EntryKind::File)) {
                WriteReiserContent(cc, e, item, sink);
                ++read;
            }
    const double seconds = Since(t0);
    CloseDevice(handle);
    std::printf("content: %zu files, %.1f MiB in %.3f s, %.0f files/s\n", read, sink.bytes / 1048576.0, seconds,
                read / seconds);
    if (!temp.empty()) fs::remove_all(temp);
    return ok ? 0 : 1;
}
