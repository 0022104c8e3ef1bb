#include <cstdio>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/PartitionSession.h"
#include "cli/Output.h"
#include "fs/DeletedSource.h"

namespace quendra::cli {

namespace {

// One named entry: exact size in bytes, times, its id in the tree, and for a carved file
// where its bytes lie on the device.
void WriteEntryJson(JsonWriter& json, const std::string& path, const EntryRef& ref, const EntryKeyIndex& keys) {
    std::visit(
        [&](auto* e) {
            using E = std::remove_pointer_t<decltype(e)>;
            const uint8_t kind = KindOf(*e);
            json.beginObject().field("path", path).field("kind", KindName(kind)).field("size", uint64_t{e->size});
            if constexpr (!std::is_same_v<E, CarvedEntry>) {
                json.key("mtime").snum(e->mtime).key("ctime").snum(e->ctime);
                if (IsDeletedKind(kind))
                    json.field("source", std::string(DeletedSourceName(ShownSource(e->source))));
            } else {
                json.key("runs").beginArray().beginObject().field("start", e->start).field("length", e->size).endObject();
                json.endArray();
            }
            json.field("id", keys.keyOf(e).value_or(0)).endObject();
        },
        ref);
}

}  // namespace

int CmdStat(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra stat [--json] {} {} [PATH...]\n", kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "stat", kStatOptions, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    PartitionSession s;
    size_t used = 0;
    if (int status = s.open(args, "stat", used); status != 0) return status;
    std::vector<std::string> paths(args.positional().begin() + static_cast<std::ptrdiff_t>(used),
                                   args.positional().end());
    bool found = true;
    // Each path resolved on its own, so an entry keeps the path it was named by.
    std::vector<EntryRef> entries;
    std::vector<std::string> names;
    if (paths.empty()) {
        entries = s.resolve({}, found);
        for (const EntryRef& e : entries) names.push_back(std::visit([](auto* p) { return std::string(p->name); }, e));
    }
    for (const std::string& path : paths) {
        bool ok = true;
        for (const EntryRef& e : s.resolve({path}, ok)) {
            entries.push_back(e);
            names.push_back(path);
        }
        found = found && ok;
    }
    const EntryStatistics stats = Statistics(entries, s.generation);
    if (args.flag("json")) {
        const EntryKeyIndex keys = EntryKeys(s.ctx, s.kind);
        JsonWriter json;
        json.beginObject().field("folders", stats.folders).field("files", stats.files).field("bytes", stats.bytes);
        json.key("entries").beginArray();
        for (size_t k = 0; k < entries.size(); ++k) WriteEntryJson(json, names[k], entries[k], keys);
        json.endArray().endObject();
        Print(json.text() + "\n");
    } else {
        Print(FormatStatistics(stats) + "\n");
    }
    return found && s.target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
