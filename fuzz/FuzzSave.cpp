// Saving onto disk over arbitrary bytes: the input is analysed as the partition identified at
// byte 0 (Ext, XFS, ReiserFS), then every top-level entry is saved into a folder in the
// sandbox with the save options of the last input byte: names repaired or kept, links made
// or kept as files, same names skipped or numbered, partial files kept or removed. Whatever
// the names and link targets say, everything made lies inside that folder and is a file, a
// folder or a link (made as stored, never written through). Entries past a byte budget are
// left unselected, so that a tree naming one large file many times costs little disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FuzzFs.h"
#include "FuzzSandbox.h"
#include "fs/Save.h"

namespace {

using namespace quendra;

// Entries are made with mark 0, so generation 0 selects the whole tree, top-level folders
// included; the budget unselects with another mark.
constexpr uint32_t kGeneration = 0;
constexpr uint32_t kUnselected = 1;

template <class E>
uint64_t Copies(const E& e) {
    if constexpr (std::is_same_v<E, ReiserEntry>) {
        uint64_t n = 0;
        for (const auto& item : e.dataItems) n += item.fileOffset == 1;
        return std::max<uint64_t>(n, 1);
    } else {
        return 1;
    }
}

// Walks the tree as the save does (every occurrence of an entry, folders not inside
// themselves) and unselects what the budget does not cover.
template <class E>
struct Budget {
    uint64_t bytes = 16ull << 20;
    uint64_t visits = 20000;
    std::vector<const E*> above;

    void walk(E& e) {
        if (e.filterMark != kGeneration) return;
        if (visits == 0 || above.size() > 512) {
            e.filterMark = kUnselected;
            return;
        }
        --visits;
        const uint8_t kind = KindOf(e);
        if (IsFileKind(kind)) {
            const uint64_t cost = std::max<uint64_t>(4096, std::min<uint64_t>(e.size, fuzz::kFileCap)) * Copies(e);
            if (cost > bytes) e.filterMark = kUnselected;
            else bytes -= cost;
        } else if (IsDirKind(kind)) {
            if (std::find(above.begin(), above.end(), &e) != above.end()) return;
            above.push_back(&e);
            for (auto& c : e.children)
                if (E* child = ChildPointer(c)) walk(*child);
            above.pop_back();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1024) return 0;
    const uint8_t choice = data[size - 1];
    fuzz::MemoryImage image(data, size);
    if (!image.ok()) return 0;
    DeviceRecord record = image.record();
    if (!fuzz::IdentifyAtStart(record)) return 0;
    const FsKind kind = FsKindOf(record.partitions.front().fileSystem);
    if (kind != FsKind::Ext && kind != FsKind::Xfs && kind != FsKind::Reiser) return 0;

    AnalysisContext ctx;
    ctx.device = &record;
    ctx.partition = &record.partitions.front();
    ctx.options = kUtf8Names;
    AnalysePartition(ctx, FilterSettings{}, kGeneration);
    const std::vector<EntryRef> tops = TopLevelEntries(ctx, kind);
    for (const EntryRef& top : tops)
        std::visit(
            [](auto* root) {
                using E = std::remove_pointer_t<decltype(root)>;
                if (!root) return;
                Budget<E> budget;
                budget.walk(*root);
            },
            top);

    const fuzz::Sandbox& sandbox = fuzz::Sandbox::get();
    // Deep inside the sandbox, so that a climbing link target written through would land in it.
    const std::string out = sandbox.path("1/2/3/4/out");
    std::filesystem::create_directories(out);
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) return 0;
    SaveRequest request;
    request.device = &handle;
    request.analysis = &ctx;
    request.options = static_cast<SaveOptions>((choice >> 1) & (kSkipSameName | kKeepDamagedNames | kSymlinksAsFiles));
    request.destination = out;
    request.generation = kGeneration;
    request.keepPartial = (choice & 0x10) != 0;
    request.writers = 1;
    for (const EntryRef& top : tops) SaveEntry(request, top);
    CloseDevice(handle);

    // Nothing beside the destination or the folders above it, nothing but files, folders and
    // links in it.
    for (std::filesystem::path inner(out); inner != sandbox.root(); inner = inner.parent_path())
        for (const auto& e : std::filesystem::directory_iterator(inner.parent_path()))
            if (e.path() != inner) abort();
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        const auto type = e.symlink_status().type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::symlink)
            abort();
    }
    sandbox.clear();
    return 0;
}
