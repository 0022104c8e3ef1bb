/*
 * Copies a byte range of a source device to a file or another device, with a write guard deciding
 * whether the destination may be written. BackupJob::run asks BackupRefusal for a reason not to
 * start, then builds the guard again and hands it to CreateBackup, which opens the source, opens
 * the destination through the guard and moves the data through ReadChunk. Read failures collect in
 * one Unread and leave the result true; write failures turn it false. Sync and close come before
 * the outcome is settled, since both can still report a failed write.
 */
#include "devices/Backup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "devices/Device.h"
#include "platform/File.h"

namespace quendra {

namespace {

constexpr uint32_t kChunkBytes = 0x200000;
constexpr const char* kTitle = "error";
// A dying disk can fail at thousands of places; past this many the ranges are only counted.
constexpr uint64_t kMaxLoggedRanges = 1000;

// Counts what could not be read and logs each unreadable range once, at its start.
struct Unread {
    uint64_t bytes = 0;
    uint64_t ranges = 0;
    // Starts at a value that differs from 0, so a failure at byte 0 still opens a range.
    uint64_t end = UINT64_MAX;  // where the last unreadable range ended
    void add(ReportTarget* log, const std::string& device, uint64_t position, uint64_t length) {
        // A failure that begins where the last one ended extends that range. Failing 512-byte
        // sectors at 1024 and 1536 give one record at 1024, with ranges 1 and bytes 1024.
        if (position != end) {
            if (++ranges <= kMaxLoggedRanges) LogReadFailed(log, kTitle, device, 3, static_cast<int64_t>(position));
        }
        end = position + length;
        bytes += length;
    }
};

// Fills want bytes at position: a chunk that fails is read again sector by sector, so only the
// sectors that fail are zeros. Bytes past the end of the source are zeros too.
void ReadChunk(DeviceHandle& h, const DeviceRecord& source, uint8_t* buffer, uint32_t want, uint64_t position,
               ReportTarget* log, Unread& unread) {
    ReadResult r = ReadDeviceResult(h, buffer, want, position);
    if (r.bytes >= want) return;
    uint32_t done = r.bytes;
    const uint32_t sector = source.sectorSize ? source.sectorSize : 512;
    // Short without an error means the source ended, so a retry by sector would bring nothing; the
    // whole remainder counts as one unread piece.
    if (!r.failed()) {
        std::fill(buffer + done, buffer + want, 0);
        unread.add(log, source.displayName, position + done, want - done);
        return;
    }
    while (done < want) {
        // The first piece reaches only to the next sector boundary, so that later pieces are whole
        // sectors. With position 1000 and 512-byte sectors it is 512 - 488 = 24 bytes, ending at
        // 1024.
        const uint32_t piece = std::min<uint32_t>(sector - static_cast<uint32_t>((position + done) % sector), want - done);
        ReadResult s = ReadDeviceResult(h, buffer + done, piece, position + done);
        if (s.bytes < piece) {
            std::fill(buffer + done + s.bytes, buffer + done + piece, 0);
            unread.add(log, source.displayName, position + done + s.bytes, piece - s.bytes);
        }
        // Moves on by the whole piece even when the read failed; otherwise a bad sector would hold
        // the loop forever.
        done += piece;
    }
}

}  // namespace

WriteGuard BackupGuard(const DeviceRecord& source, const std::vector<const DeviceRecord*>& guarded,
                       bool allowSameDevice) {
    WriteGuard guard(source, allowSameDevice);
    for (const DeviceRecord* g : guarded)
        if (g && g != &source) guard.guard(*g, "an open analysis of " + g->displayName);
    return guard;
}

std::string BackupRefusalText(const WriteVerdict& v, const BackupRequest& request) {
    using Kind = WriteVerdict::Kind;
    const std::string& dest = request.destinationName;
    switch (v.kind) {
        case Kind::Allowed: return {};
        case Kind::Source:
            // Not primary: the destination is read by one of the other guarded devices, so the
            // text names that reader and not the source.
            if (!v.primary)
                return fmt::format("Create backup: the destination {} is read by {}; {}", dest, v.reader,
                                   request.newFile == 1 ? "creating it anew would destroy it"
                                                        : "writing it would overwrite what is read");
            return fmt::format("Create backup: the destination {} is the source itself; {}", dest,
                               request.newFile == 1 ? "creating it anew would destroy the source"
                                                    : "the copy would overwrite the source");
        case Kind::Member: return fmt::format("Create backup: the destination {} is a member of {}", dest, v.reader);
        case Kind::OnSource:
            return fmt::format("Create backup: {} is on {} ({}), a device being recovered; writing there can "
                               "overwrite what is lost",
                               dest, v.shared, v.mountSource);
        case Kind::SharesDisk:
            return fmt::format("Create backup: the destination {} shares {} with the source", dest, v.shared);
        case Kind::Over:
        case Kind::Under: return "Create backup: the destination " + v.text() + "; the copy would overwrite the source";
    }
    return {};
}

std::string BackupRefusal(const DeviceRecord& source, const BackupRequest& request,
                          const std::vector<const DeviceRecord*>& guarded, bool allowSameDevice) {
    const std::string& dest = request.destinationName;
    if (dest.empty()) return "Create backup: no destination";
    // Compared by subtraction because start + size could wrap: a size of 10 at UINT64_MAX - 5 is
    // refused, as 10 > 5. The copy can then add its progress to either start without overflow.
    if (request.size > UINT64_MAX - request.sourceStart || request.size > UINT64_MAX - request.destinationStart)
        return "Create backup: start position or size error";
    // Past its end a source has nothing to copy; the copy would be zeros until the disk fills.
    if (source.size > 0 && (request.sourceStart >= source.size || request.size > source.size - request.sourceStart))
        return fmt::format("Create backup: start position or size error: {} bytes from {} reach past the end of {} "
                           "({} bytes)",
                           request.size, request.sourceStart, request.sourceName.empty() ? source.displayName
                                                                                         : request.sourceName,
                           source.size);
    return BackupRefusalText(BackupGuard(source, guarded, allowSameDevice).check(dest), request);
}

bool CreateBackup(ReportTarget* log, ReportTarget* progress, DeviceRecord& source, const BackupRequest& request,
                  const WriteGuard* guard) {
    // Without a caller's guard only the source itself is protected, not the devices of open
    // analyses. The object lives as long as the function because guard may point to it.
    const WriteGuard own = guard ? WriteGuard() : WriteGuard(source);
    if (!guard) guard = &own;
    DeviceHandle h(&source);
    // The source opens before the destination, so a source that fails to open does not cost the
    // operator a destination file truncated for nothing.
    if (!OpenDevice(h)) {
        LogOpenFailed(log, kTitle, source.displayName, 3, DeviceOpenError(source));
        return false;
    }
    if (request.newFile > 1) {
        CloseDevice(h);
        return false;
    }
    File out;
    WriteVerdict verdict;
    if (!guard->open(request.destinationName, request.newFile == 1 ? File::Mode::CreateAlways : File::Mode::OpenExisting,
                     out, &verdict)) {
        // The open fails either because the guard refused the path or because the system did; just
        // the second case has an error code in out.
        if (verdict.refused()) SendLog(log, kTitle, BackupRefusalText(verdict, request), 3);
        else LogOpenFailed(log, kTitle, request.destinationName, 3, out.error());
        CloseDevice(h);
        return false;
    }
    // A size of 5000000 gives 2 chunks of 2097152 bytes and a rest of 805696. The progress range
    // counts the whole chunks alone.
    const uint64_t chunks = request.size / kChunkBytes;
    const uint32_t rest = static_cast<uint32_t>(request.size % kChunkBytes);
    std::vector<uint8_t> buffer(kChunkBytes);
    SetProgressRange(progress, static_cast<uint32_t>(std::min<uint64_t>(chunks, UINT32_MAX)));
    Unread unread;
    bool ok = true;
    uint64_t written = 0;
    auto copy = [&](uint32_t want) {
        // Both positions derive from written, which keeps source and destination in step when
        // their starts differ.
        ReadChunk(h, source, buffer.data(), want, request.sourceStart + written, log, unread);
        const uint64_t at = request.destinationStart + written;
        const uint32_t put = out.writeAt(buffer.data(), want, at);
        // A short write ends the copy. The record names the first byte not written, at + put, and
        // falls back to EIO when the file has no error code.
        if (put != want) {
            SendLog(log, kTitle,
                    fmt::format("Create backup: writing {} failed at {} ({}); the backup is incomplete",
                                request.destinationName, at + put, SystemErrorText(out.error() ? out.error() : EIO)),
                    3);
            ok = false;
        }
        written += want;
    };
    bool cancelled = false;
    for (uint64_t i = 0; i < chunks && ok; ++i) {
        SetProgressPos(progress, static_cast<uint32_t>(std::min<uint64_t>(i, UINT32_MAX)));
        copy(kChunkBytes);
        // Tested after the chunk is on its way to the destination, so a Stop request leaves whole
        // chunks behind. The result stays true: a cancel is not a failure, and the job's caller
        // tells it from the flag.
        if (Cancelled()) {
            cancelled = true;
            break;
        }
    }
    if (ok && !cancelled && rest > 0) copy(rest);
    // A full disk may only say so when the cached pages are written out.
    if (ok && ::fsync(out.fd()) != 0 && errno != EINVAL && errno != EROFS) {
        SendLog(log, kTitle,
                fmt::format("Create backup: writing {} failed ({}); the backup is incomplete", request.destinationName,
                            SystemErrorText(errno)),
                3);
        ok = false;
    }
    // close stands first in the condition so that it runs after an earlier failure too; ok then
    // suppresses a second record.
    if (!out.close() && ok) {
        SendLog(log, kTitle,
                fmt::format("Create backup: writing {} failed ({}); the backup is incomplete", request.destinationName,
                            SystemErrorText(out.error())),
                3);
        ok = false;
    }
    CloseDevice(h);
    // Leaves ok unchanged, since the copy is complete in size. The level 3 record still counts as
    // an error of the job, so JobResult::succeeded() becomes false.
    if (unread.bytes > 0)
        SendLog(log, kTitle,
                fmt::format("Create backup: {} bytes in {} ranges could not be read and were written as zeros",
                            unread.bytes, unread.ranges),
                3);
    return ok;
}

// The base is initialised before the members, so the texts are formatted while request is still
// whole, before it is moved. The source and the guarded devices are held by reference and pointer
// and must outlive the job.
BackupJob::BackupJob(DeviceRecord& source, BackupRequest request, std::vector<const DeviceRecord*> guarded,
                     bool allowSameDevice)
    : Job({"Create Backup",
           fmt::format("Create backup: source:{} start position: {} size: {},destination: {} start position: "
                       "{},please wait...",
                       request.sourceName, request.sourceStart, request.size, request.destinationName,
                       request.destinationStart),
           "Create backup is canceled", "Create backup completed", true}),
      m_source(source),
      m_request(std::move(request)),
      m_guarded(std::move(guarded)),
      m_allowSameDevice(allowSameDevice) {}

bool BackupJob::run(JobContext& ctx) {
    std::string refusal = BackupRefusal(m_source, m_request, m_guarded, m_allowSameDevice);
    if (!refusal.empty()) {
        SendLog(ctx.log, kTitle, refusal, 3);
        return false;
    }
    // BackupRefusal's guard was local to it. Passing this one on makes the open itself check
    // against the open analyses as well.
    const WriteGuard guard = BackupGuard(m_source, m_guarded, m_allowSameDevice);
    return CreateBackup(ctx.log, ctx.progress, m_source, m_request, &guard);
}

}  // namespace quendra
