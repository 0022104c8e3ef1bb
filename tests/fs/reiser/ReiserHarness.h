/*
 * Sets up the device, partition and context for one analysis, keeps what the engine reports, and
 * turns its results into paths and byte strings that tests can compare. A test may adjust ctx or
 * device after construction, then calls analyse(), looks entries up by path and reads them.
 * Reading uses the handle that analyse() opens and the destructor closes, so it has to come after
 * a successful analyse().
 */
#pragma once
// Running the ReiserFS engine over an image file in tests, and reading entries back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "fs/Analysis.h"
#include "fs/Content.h"
#include "support/TestSupport.h"

namespace quendra::test {

class CollectTarget : public ReportTarget {
public:
    void logRecord(const LogRecord& r) override { logs.push_back(r); }
    void progressRange(uint32_t n) override { ranges.push_back(n); }
    void progressPos(uint32_t p) override { positions.push_back(p); }
    std::vector<LogRecord> logs;
    std::vector<uint32_t> ranges;
    std::vector<uint32_t> positions;
};

class MemorySink : public ContentSink {
public:
    bool write(uint64_t offset, const uint8_t* data, size_t length) override {
        // A write may start past the current end; the gap becomes zeros. With 3 bytes held, 2
        // bytes written at offset 8 give a string of 10.
        if (bytes.size() < offset + length) bytes.resize(offset + length, '\0');
        std::copy(data, data + length, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    std::string bytes;
};

// One analysis of one partition of an image file.
class ReiserRun {
public:
    // ctx keeps pointers to log, device and the stored partition, so a run must not be copied or
    // moved, nor device.partitions grown afterwards.
    ReiserRun(const std::filesystem::path& image, const PartitionRecord& partition, uint8_t options = kUtf8Names) {
        device.kind = DeviceKind::ImageFile;
        device.path = device.displayName = image.string();
        device.sectorSize = 512;
        device.partitions.push_back(partition);
        ctx.log = &log;
        ctx.progress = &log;
        ctx.device = &device;
        ctx.partition = &device.partitions.front();
        ctx.options = options;
        handle = DeviceHandle(&device);
    }
    ~ReiserRun() { CloseDevice(handle); }

    bool analyse() {
        if (!OpenDevice(handle)) return false;
        return AnalyseReiser(ctx, handle);
    }

    // Every entry reachable from the top level, by path ("Root/a/b", "Extra Found Files/x").
    std::multimap<std::string, const ReiserEntry*> paths() const {
        std::multimap<std::string, const ReiserEntry*> out;
        for (uint32_t key : {2u, 0u}) {
            auto [lo, hi] = ctx.reiserTree.equal_range(key);
            for (auto it = lo; it != hi; ++it) add(out, it->second.name, it->second, 0);
        }
        return out;
    }

    // Rebuilds the path map on each call. Children of equal name share a path, and one of them is
    // returned; paths() shows them all.
    const ReiserEntry* find(const std::string& path) const {
        auto all = paths();
        auto it = all.find(path);
        return it == all.end() ? nullptr : it->second;
    }

    // The files saving would write for the entry: one per first item, cut or extended to the size.
    std::vector<std::string> contents(const ReiserEntry& e) {
        ContentContext cc;
        cc.device = &handle;
        cc.analysis = &ctx;
        cc.log = &log;
        cc.progress = &log;
        cc.step = [this](uint64_t bytes) { stepped += bytes; };
        std::vector<std::string> files;
        for (const auto& item : e.dataItems) {
            // File offsets count from 1, so an item at 1 begins a copy of the file.
            if (item.fileOffset != 1) continue;
            MemorySink sink;
            WriteReiserContent(cc, e, item, sink);
            sink.bytes.resize(e.size, '\0');
            files.push_back(sink.bytes);
        }
        return files;
    }
    std::string content(const ReiserEntry& e) {
        auto files = contents(e);
        return files.empty() ? std::string(e.size, '\0') : files.front();
    }

    DeviceRecord device;
    AnalysisContext ctx;
    DeviceHandle handle;
    CollectTarget log;
    // Adds up over all contents() calls; set it to 0 before measuring one read.
    uint64_t stepped = 0;

private:
    static void add(std::multimap<std::string, const ReiserEntry*>& out, const std::string& path, const ReiserEntry& e,
                    unsigned depth) {
        out.emplace(path, &e);
        // The entry is listed before this check, and the limit ends the recursion if children form
        // a ring.
        if (depth > 64) return;
        for (const ReiserEntry* c : e.children) add(out, path + "/" + c->name, *c, depth + 1);
    }
};

}  // namespace quendra::test
