#include <cstdio>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/PartitionJson.h"
#include "cli/PartitionSession.h"
#include "devices/Discovery.h"

namespace quendra::cli {

namespace {

struct Row {
    std::string path;
    uint8_t kind;
    uint64_t size;
    int64_t mtime;  // seconds since 1970, negative before it
    int64_t ctime;
    uint64_t id;
    uint8_t source;  // deleted entries: DeletedSource
    uint8_t notes;
};

template <class E>
int64_t Mtime(const E& e) {
    if constexpr (std::is_same_v<E, CarvedEntry>) return 0;
    else return e.mtime;
}
template <class E>
uint8_t Source(const E& e) {
    if constexpr (std::is_same_v<E, CarvedEntry>) return 0;
    else return e.source;
}
template <class E>
uint8_t Notes(const E& e) {
    if constexpr (std::is_same_v<E, CarvedEntry>) return 0;
    else return e.recoveryNotes;
}
template <class E>
int64_t Ctime(const E& e) {
    if constexpr (std::is_same_v<E, CarvedEntry>) return 0;
    else return e.ctime;
}

// Every selected entry below the top-level entries, depth first in children order.
std::vector<Row> Rows(PartitionSession& s) {
    std::vector<Row> rows;
    auto keys = EntryKeys(s.ctx, s.kind);
    for (const EntryRef& top : TopLevelEntries(s.ctx, s.kind)) {
        std::visit(
            [&](auto* root) {
                using E = std::remove_pointer_t<decltype(root)>;
                if (!root) return;
                std::vector<std::string> names;  // path of the folders on the way down
                WalkTree(
                    *root,
                    [&](E& e, E*, size_t depth) {
                        if (e.filterMark != s.generation) return false;
                        names.resize(depth);
                        std::string path;
                        for (const auto& n : names) path += n + "/";
                        path += e.name;
                        if (depth > 0) {
                            auto key = keys.find(&e);
                            rows.push_back({path, KindOf(e), e.size, Mtime(e), Ctime(e),
                                            key == keys.end() ? 0 : key->second, Source(e), Notes(e)});
                        }
                        names.push_back(e.name);
                        return IsDirKind(KindOf(e));
                    },
                    [](E&, E*) {});
            },
            top);
    }
    return rows;
}

}  // namespace

int CmdLs(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra ls [--json] {} {}\n", kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "ls", {"json"}, {}, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    PartitionSession s;
    size_t used = 0;
    if (int status = s.open(args, "ls", used); status != 0) return status;
    if (args.positional().size() > used) {
        std::fprintf(stderr, "quendra ls: unexpected argument '%s'\n%s",
                     TerminalSafe(args.positional()[used]).c_str(), usage.c_str());
        return 2;
    }
    std::vector<Row> rows = Rows(s);
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("partition");
        WritePartitionJson(json, *s.partition, static_cast<size_t>(s.partition - s.device.partitions.data()));
        json.key("entries").beginArray();
        for (const Row& r : rows) {
            json.beginObject()
                .field("path", r.path)
                .field("kind", KindName(r.kind))
                .field("size", r.size)
                .key("mtime").snum(r.mtime)
                .key("ctime").snum(r.ctime)
                .field("id", r.id);
            if (IsDeletedKind(r.kind)) {
                json.field("source", std::string(DeletedSourceName(ShownSource(r.source))));
                std::string note = DeletedNote(r.source, r.notes);
                if (!note.empty()) json.field("note", note);
            }
            json.endObject();
        }
        json.endArray().endObject();
        std::fputs(json.text().c_str(), stdout);
        std::fputc('\n', stdout);
    } else {
        for (const Row& r : rows)
            std::fputs(fmt::format("{:<11} {:>14} {:<19} {}\n", KindName(r.kind), r.size, FormatTimestamp(r.mtime),
                                   TerminalSafe(r.path))
                           .c_str(),
                       stdout);
    }
    // The listing is all there is, but the analysis met damage or failed reads on the way.
    return s.target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
