/*
 * Writes the content of one file from a partition to standard output, while messages go to
 * standard error. The command opens the partition, resolves the path to an entry and runs a
 * content job, which hands pieces with their offsets to a sink. The sink turns them into one
 * forward stream whose position is the number of bytes already written. Its finish step fills the
 * stream up to the file's size, so it is called only after a job that ran and was not canceled.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fmt/format.h>
#include <map>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/PartitionSession.h"
#include "fs/SaveJob.h"
#include "fs/Save.h"

namespace quendra::cli {

namespace {

// Content readers place pieces by file offset, mostly in order; a pipe only goes forward.
// Pieces ahead of the stream wait (up to a bound, after which the gap is taken as a hole),
// gaps become zeros, bytes behind the stream are dropped.
class StreamSink final : public ContentSink {
public:
    StreamSink(int fd, uint64_t size) : m_fd(fd), m_size(size) {}

    // Cuts the piece to the file size, then to the part not yet sent. With 100 bytes out, a piece
    // at 80 of length 50 loses its first 30 and sends 20, which moves the stream to 130. False
    // means the output failed; a piece wholly past the size or behind the stream is dropped and
    // counts as success.
    bool write(uint64_t offset, const uint8_t* data, size_t length) override {
        if (offset >= m_size || m_failed) return !m_failed;
        length = static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
        if (offset + length <= m_next) return true;
        if (offset < m_next) {
            size_t skip = static_cast<size_t>(m_next - offset);
            data += skip;
            length -= skip;
            offset = m_next;
        }
        if (offset == m_next) {
            emit(data, length);
            // Moving the stream forward may have reached pieces that were waiting.
            drain();
        } else {
            // The bytes are copied, since they are kept beyond this call. Of two pieces at the
            // same offset the longer stays: 300 bytes replacing 100 add 200 to m_pendingBytes,
            // worked out before assign changes the slot's size.
            auto& slot = m_pending[offset];
            if (slot.size() < length) {
                m_pendingBytes += length - slot.size();
                slot.assign(data, data + length);
            }
            while (m_pendingBytes > kMaxPending && !m_pending.empty()) {
                zeros(m_pending.begin()->first - m_next);
                drain();
            }
        }
        return !m_failed;
    }
    uint64_t limit() const override { return m_size; }

    // Writes what waits and the zeros up to the size.
    bool finish() {
        while (!m_pending.empty()) {
            if (m_pending.begin()->first > m_next) zeros(m_pending.begin()->first - m_next);
            drain();
        }
        if (m_next < m_size) zeros(m_size - m_next);
        return !m_failed;
    }
    int error() const { return m_error; }
    uint64_t written() const { return m_next; }

private:
    static constexpr uint64_t kMaxPending = 64ull << 20;

    // Sends the waiting pieces the stream has reached. The map is in offset order, so the loop can
    // stop at the first gap. A piece leaves the map before it is sent, and its full size comes off
    // m_pendingBytes even if some or all of it has already gone out.
    void drain() {
        while (!m_pending.empty() && m_pending.begin()->first <= m_next) {
            auto node = m_pending.extract(m_pending.begin());
            m_pendingBytes -= node.mapped().size();
            uint64_t end = node.key() + node.mapped().size();
            if (end > m_next) {
                size_t skip = static_cast<size_t>(m_next - node.key());
                emit(node.mapped().data() + skip, node.mapped().size() - skip);
            }
        }
    }
    void zeros(uint64_t n) {
        // A run of 150000 zeros goes out as 65536, 65536 and 18928 bytes.
        static const uint8_t kZero[65536] = {};
        while (n > 0 && !m_failed) {
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof kZero));
            emit(kZero, k);
            n -= k;
        }
    }
    // The one place that moves m_next, and only by what write() really took. A short write
    // therefore continues where it stopped, and written() stays exact after an error.
    void emit(const uint8_t* data, size_t length) {
        while (length > 0 && !m_failed) {
            // In slices, as files are written: megabyte writes into a file cost more per byte.
            ssize_t n = ::write(m_fd, data, std::min<size_t>(length, 256u << 10));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_failed = true;
                // A return of 0 sets no errno, so EIO stands in for it.
                m_error = n < 0 ? errno : EIO;
                return;
            }
            data += n;
            length -= static_cast<size_t>(n);
            m_next += static_cast<uint64_t>(n);
        }
    }

    int m_fd;
    uint64_t m_size;
    uint64_t m_next = 0;
    std::map<uint64_t, std::vector<uint8_t>> m_pending;
    uint64_t m_pendingBytes = 0;
    bool m_failed = false;
    int m_error = 0;
};

}  // namespace

int CmdCat(int argc, char** argv) {
    const std::string usage = fmt::format("usage: quendra cat {} {} PATH\n", kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "cat", {}, {}, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    PartitionSession s;
    // used counts the positional arguments that come before PATH, so exactly one more is allowed.
    // With used at 1, "cat DEV a b" has three, and b at index 2 is the one reported.
    s.checkArguments = [&](size_t used) {
        if (args.positional().size() == used + 1) return 0;
        if (args.positional().size() > used + 1)
            std::fprintf(stderr, "quendra cat: unexpected argument '%s' (one PATH only)\n",
                         TerminalSafe(args.positional()[used + 1]).c_str());
        else
            std::fputs("quendra cat: PATH is missing\n", stderr);
        std::fputs(usage.c_str(), stderr);
        return 2;
    };
    size_t used = 0;
    if (int status = s.open(args, "cat", used); status != 0) return status;
    bool found = true;
    std::vector<EntryRef> entries = s.resolve({args.positional()[used]}, found);
    if (!found) return 1;
    // Relies on the check above: the first entry is read only when the path was found.
    const EntryRef& entry = entries.front();
    if (!IsFileKind(EntryKindOf(entry))) {
        SendLog(&s.target, "error", fmt::format("{}: not a file", args.positional()[used]),
                static_cast<uint8_t>(LogLevel::Error));
        return 1;
    }
    StreamSink sink(STDOUT_FILENO, EntrySize(entry));
    ContentJob job(s.ctx, *s.device, entry, sink);
    bool ran = RunCommandJob(job, s.target).ok;
    const std::string& path = args.positional()[used];
    // Tested before ran, so a canceled job gets its message whatever result it returned.
    if (Cancelled()) {
        // What went out stays as it is: no zeros stand in for the part never read.
        SendLog(&s.target, "Cat", fmt::format("Cat: {} is canceled after {} of {} bytes", path, sink.written(),
                                              EntrySize(entry)),
                static_cast<uint8_t>(LogLevel::Information));
        return 1;
    }
    if (!ran) return 1;
    if (!sink.finish()) {
        SendLog(&s.target, "error", StdoutFailedText(sink.error()), static_cast<uint8_t>(LogLevel::Error));
        return 1;
    }
    // Pieces that could not be read went out as zeros; they were logged with their offsets.
    return s.target.count(LogLevel::Error) == 0 ? 0 : 1;
}

}  // namespace quendra::cli
