#pragma once
// The --json summary of a command that writes files (save, carve --out): how many were
// saved, the bytes written, the errors, and every file not saved whole.
#include <atomic>
#include <cstdint>

#include "cli/Json.h"
#include "fs/Save.h"

namespace quendra::cli {

// Counts the bytes of every file written, whole or not.
class WrittenBytes final : public SaveProgress {
public:
    void range(uint32_t) override {}
    void step() override {}
    void fileDone(uint64_t n) override { bytes.fetch_add(n, std::memory_order_relaxed); }
    std::atomic<uint64_t> bytes{0};
};

inline void WriteSaveOutcomeJson(JsonWriter& json, const SaveOutcome& o, uint64_t bytes, bool stopped) {
    json.beginObject()
        .field("saved", uint64_t{o.saved})
        .field("failed", uint64_t{o.failed})
        .field("skipped", uint64_t{o.skipped})
        .field("noData", uint64_t{o.noData})
        .field("errors", uint64_t{o.errors})
        .field("bytes", bytes)
        .key("stopped")
        .boolean(stopped);
    json.key("incomplete").beginArray();
    for (const SaveOutcome::Incomplete& i : o.incomplete) {
        json.beginObject().field("path", i.path).field("keptAs", i.keptAs).field("written", i.written);
        json.key("failed").boolean(i.failed).endObject();
    }
    json.endArray().endObject();
}

}  // namespace quendra::cli
