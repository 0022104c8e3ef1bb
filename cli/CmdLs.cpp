#include <charconv>
#include <cstdio>
#include <fmt/format.h>

#include "cli/CliTarget.h"
#include "cli/Errors.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/PartitionJson.h"
#include "cli/PartitionSession.h"
#include "cli/Output.h"
#include "devices/Discovery.h"

namespace quendra::cli {

namespace {

template <class E>
int64_t Mtime(const E& e) {
    // The branch not taken is discarded at compile time for each entry type, so CarvedEntry need
    // not have an mtime member. The three helpers below work the same way.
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

// Lines go out as they are made, in pieces of about a megabyte: a listing of millions of
// entries never sits in memory whole.
class Output {
public:
    Output() { m_buf.reserve(kFlushBytes + 4096); }
    ~Output() { flush(); }
    std::string& buf() { return m_buf; }
    void maybeFlush() {
        if (m_buf.size() >= kFlushBytes) flush();
    }
    void flush() {
        if (!m_buf.empty()) Print(m_buf);
        m_buf.clear();
    }

private:
    static constexpr size_t kFlushBytes = 1 << 20;
    std::string m_buf;
};

// Every selected entry below the top-level entries, depth first in children order, as
// row(path, kind, size, mtime, ctime, id, source, notes).
template <class Row>
void ForEachRow(PartitionSession& s, Row&& row) {
    const EntryKeyIndex keys = EntryKeys(s.ctx, s.kind);
    IndexedVisits seen(keys);
    for (const EntryRef& top : TopLevelEntries(s.ctx, s.kind)) {
        std::visit(
            [&](auto* root) {
                using E = std::remove_pointer_t<decltype(root)>;
                if (!root) return;
                std::string path;
                std::vector<size_t> prefix{0};  // length of the folders' path at each depth
                WalkTree(
                    *root,
                    [&](E& e, E*, size_t depth) {
                        if (e.filterMark != s.generation) return false;
                        prefix.resize(depth + 1);
                        path.resize(prefix[depth]);
                        path += e.name;
                        if (depth > 0)
                            row(path, KindOf(e), e.size, Mtime(e), Ctime(e), seen.keyOf(&e).value_or(0),
                                Source(e), Notes(e));
                        if (!IsDirKind(KindOf(e))) return false;
                        path += '/';
                        prefix.push_back(path.size());
                        return true;
                    },
                    [](E&, E*) {}, seen);
            },
            top);
    }
}

void AppendNumber(std::string& out, uint64_t v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}
void AppendNumber(std::string& out, int64_t v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// text, padded with spaces to width (on the left when right-aligned); longer text as it is.
// The texts padded here are ASCII, so bytes are columns.
void AppendPadded(std::string& out, std::string_view text, size_t width, bool right) {
    const size_t pad = text.size() < width ? width - text.size() : 0;
    if (right) out.append(pad, ' ');
    out += text;
    if (!right) out.append(pad, ' ');
}

// Files made together share their modification second: the last one formatted is kept.
class TimestampCache {
public:
    const std::string& format(int64_t seconds) {
        if (!m_valid || seconds != m_seconds) {
            m_text = FormatTimestamp(seconds);
            m_seconds = seconds;
            m_valid = true;
        }
        return m_text;
    }

private:
    bool m_valid = false;
    int64_t m_seconds = 0;
    std::string m_text;
};

}  // namespace

int CmdLs(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra ls [--json] {} {}\n", kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "ls", kLsOptions, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    // Never destroyed: freeing a million entries one by one at exit would take longer than
    // listing them. The static pointer keeps it reachable for leak checkers.
    static PartitionSession* session = nullptr;
    session = new PartitionSession;
    PartitionSession& s = *session;
    s.checkArguments = [&](size_t used) {
        if (args.positional().size() <= used) return 0;
        std::fprintf(stderr, "%sunexpected argument '%s'\n%s", UsagePrefix().c_str(), TerminalSafe(args.positional()[used]).c_str(),
                     usage.c_str());
        return 2;
    };
    size_t used = 0;
    if (int status = s.open(args, "ls", used); status != 0) return status;
    Output out;
    if (args.flag("json")) {
        JsonWriter json;
        json.beginObject().key("partition");
        WritePartitionJson(json, *s.partition, static_cast<size_t>(s.partition - s.device->partitions.data()));
        out.buf() = json.text();
        out.buf() += ",\"entries\":[";
        bool first = true;
        ForEachRow(*session, [&](const std::string& path, uint8_t kind, uint64_t size, int64_t mtime, int64_t ctime,
                                 uint64_t id, uint8_t source, uint8_t notes) {
            std::string& b = out.buf();
            b += first ? "{\"path\":" : ",{\"path\":";
            first = false;
            AppendJsonString(b, path);
            b += ",\"kind\":\"";
            b += KindName(kind);
            b += "\",\"size\":";
            AppendNumber(b, size);
            b += ",\"mtime\":";
            AppendNumber(b, mtime);
            b += ",\"ctime\":";
            AppendNumber(b, ctime);
            b += ",\"id\":";
            AppendNumber(b, id);
            if (IsDeletedKind(kind)) {
                b += ",\"source\":";
                AppendJsonString(b, std::string(DeletedSourceName(ShownSource(source))));
                std::string note = DeletedNote(source, notes);
                if (!note.empty()) {
                    b += ",\"note\":";
                    AppendJsonString(b, note);
                }
            }
            b += '}';
            out.maybeFlush();
        });
        out.buf() += "]}\n";
    } else {
        TimestampCache times;
        ForEachRow(*session, [&](const std::string& path, uint8_t kind, uint64_t size, int64_t mtime, int64_t,
                                 uint64_t, uint8_t, uint8_t) {
            std::string& b = out.buf();
            AppendPadded(b, KindName(kind), 11, false);
            b += ' ';
            char digits[24];
            AppendPadded(b, {digits, std::to_chars(digits, digits + sizeof digits, size).ptr}, 14, true);
            b += ' ';
            AppendPadded(b, times.format(mtime), 19, false);
            b += ' ';
            AppendTerminalSafe(b, path);
            b += '\n';
            out.maybeFlush();
        });
    }
    out.flush();
    // The listing is all there is, but the analysis met damage or failed reads on the way.
    return s.target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
