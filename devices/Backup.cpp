#include "devices/Backup.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <vector>

#include "devices/Device.h"
#include "devices/SourceStorage.h"
#include "platform/File.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChunkBytes = 0x200000;
constexpr const char* kTitle = "error";
// A dying disk can fail at thousands of places; past this many the ranges are only counted.
constexpr uint64_t kMaxLoggedRanges = 1000;

// Where a path's bytes lie: a regular file, or a range of a whole disk (a partition is its
// disk from the partition's start).
struct Place {
    enum class Kind : uint8_t { None, File, Disk } kind = Kind::None;
    uint64_t first = 0, second = 0;  // st_dev and st_ino, or the disk's major and minor
    uint64_t offset = 0;             // bytes on the disk where the path starts
    bool same(const Place& o) const { return kind != Kind::None && kind == o.kind && first == o.first && second == o.second; }
};

bool ReadNumber(const fs::path& file, uint64_t& out) {
    std::ifstream in(file);
    return static_cast<bool>(in >> out);
}

Place PlaceOf(const std::string& path) {
    Place p;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return p;
    if (S_ISREG(st.st_mode)) {
        p.kind = Place::Kind::File;
        p.first = st.st_dev;
        p.second = st.st_ino;
        return p;
    }
    if (!S_ISBLK(st.st_mode)) return p;
    p.kind = Place::Kind::Disk;
    p.first = major(st.st_rdev);
    p.second = minor(st.st_rdev);
    const fs::path sys = fmt::format("/sys/dev/block/{}:{}", p.first, p.second);
    uint64_t start = 0;
    std::error_code ec;
    if (fs::exists(sys / "partition", ec) && ReadNumber(sys / "start", start)) {
        // The partition's folder sits inside its disk's; start counts 512-byte units.
        std::ifstream dev(fs::canonical(sys, ec).parent_path() / "dev");
        unsigned maj = 0, min = 0;
        char colon = 0;
        if (dev >> maj >> colon >> min && colon == ':') {
            p.first = maj;
            p.second = min;
            p.offset = start * 512;
        }
    }
    return p;
}

bool Overlaps(uint64_t a, uint64_t b, uint64_t size) {
    if (size == 0) return false;
    return a < b ? b - a < size : a - b < size;
}

// Counts what could not be read and logs each unreadable range once, at its start.
struct Unread {
    uint64_t bytes = 0;
    uint64_t ranges = 0;
    uint64_t end = UINT64_MAX;  // where the last unreadable range ended
    void add(ReportTarget* log, const std::string& device, uint64_t position, uint64_t length) {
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
    if (!r.failed()) {
        std::fill(buffer + done, buffer + want, 0);
        unread.add(log, source.displayName, position + done, want - done);
        return;
    }
    while (done < want) {
        const uint32_t piece = std::min<uint32_t>(sector - static_cast<uint32_t>((position + done) % sector), want - done);
        ReadResult s = ReadDeviceResult(h, buffer + done, piece, position + done);
        if (s.bytes < piece) {
            std::fill(buffer + done + s.bytes, buffer + done + piece, 0);
            unread.add(log, source.displayName, position + done + s.bytes, piece - s.bytes);
        }
        done += piece;
    }
}

}  // namespace

Storage StorageOfDevice(const DeviceRecord& device) {
    Storage s;
    std::vector<std::string> paths;
    AddSourceStorage(device, s, &paths);
    return s;
}

std::string SourceNamedBy(const DeviceRecord& device, const std::string& dest) {
    Storage s;
    std::vector<std::string> paths;
    AddSourceStorage(device, s, &paths);
    const Place to = PlaceOf(dest);
    for (const std::string& path : paths)
        if (PlaceOf(path).same(to)) return path;
    return {};
}

std::string BackupRefusal(const DeviceRecord& source, const BackupRequest& request,
                          const std::vector<const DeviceRecord*>& guarded, bool allowSameDevice) {
    const std::string& dest = request.destinationName;
    if (dest.empty()) return "Create backup: no destination";
    if (request.size > UINT64_MAX - request.sourceStart || request.size > UINT64_MAX - request.destinationStart)
        return "Create backup: start position or size error";
    Storage sourceStorage;
    std::vector<std::string> sourcePaths;
    AddSourceStorage(source, sourceStorage, &sourcePaths);
    const Place to = PlaceOf(dest);
    const bool simple = source.kind == DeviceKind::PhysicalDisk || source.kind == DeviceKind::ImageFile;
    for (const std::string& path : sourcePaths) {
        const Place from = PlaceOf(path);
        if (!from.same(to)) continue;
        if (request.newFile == 1 && to.kind == Place::Kind::File)
            return fmt::format("Create backup: the destination {} is the source itself; creating it anew would "
                               "destroy the source",
                               dest);
        // A member of a RAID or volume: where the range falls on it is not worth guessing.
        if (!simple)
            return fmt::format("Create backup: the destination {} is a member of the source {}", dest,
                               source.displayName);
        if (Overlaps(from.offset + request.sourceStart, to.offset + request.destinationStart, request.size))
            return fmt::format("Create backup: the destination range overlaps the source range on {}; the copy "
                               "would overwrite what it has not read yet",
                               dest);
        return {};
    }
    for (const DeviceRecord* g : guarded)
        if (g && request.newFile == 1 && to.kind == Place::Kind::File && !SourceNamedBy(*g, dest).empty())
            return fmt::format("Create backup: the destination {} is read by an open analysis of {}; creating it anew "
                               "would destroy it",
                               dest, g->displayName);
    if (to.kind == Place::Kind::Disk) {
        // Named by the operator; refused only when it shares storage with the source in a way
        // the ranges cannot be compared (a loop device over the image, a mapped device).
        if (!allowSameDevice && StorageOfSource(dest).intersects(sourceStorage))
            return fmt::format("Create backup: the destination {} shares {} with the source", dest,
                               StorageOfSource(dest).describeShared(sourceStorage));
        return {};
    }
    if (allowSameDevice) return {};
    // A file: it must not land on a disk being recovered, where it could overwrite what is lost.
    std::error_code ec;
    fs::path folder = fs::absolute(dest, ec).parent_path();
    std::string mountSource;
    Storage where = StorageOfFolder(folder.string(), &mountSource);
    Storage guardedStorage = sourceStorage;
    for (const DeviceRecord* g : guarded) {
        if (!g) continue;
        Storage s = StorageOfDevice(*g);
        guardedStorage.blockDevices.insert(s.blockDevices.begin(), s.blockDevices.end());
        guardedStorage.files.insert(s.files.begin(), s.files.end());
    }
    if (guardedStorage.intersects(where))
        return fmt::format("Create backup: {} is on {} ({}), a device being recovered; writing there can overwrite "
                           "what is lost",
                           dest, guardedStorage.describeShared(where), mountSource);
    return {};
}

bool CreateBackup(ReportTarget* log, ReportTarget* progress, DeviceRecord& source, const BackupRequest& request) {
    DeviceHandle h(&source);
    if (!OpenDevice(h)) {
        LogOpenFailed(log, kTitle, source.displayName, 3, DeviceOpenError(source));
        return false;
    }
    if (request.newFile > 1) {
        CloseDevice(h);
        return false;
    }
    File out;
    if (!out.open(request.destinationName, request.newFile == 1 ? File::Mode::CreateAlways : File::Mode::OpenExisting)) {
        LogOpenFailed(log, kTitle, request.destinationName, 3, out.error());
        CloseDevice(h);
        return false;
    }
    const uint64_t chunks = request.size / kChunkBytes;
    const uint32_t rest = static_cast<uint32_t>(request.size % kChunkBytes);
    std::vector<uint8_t> buffer(kChunkBytes);
    SetProgressRange(progress, static_cast<uint32_t>(std::min<uint64_t>(chunks, UINT32_MAX)));
    Unread unread;
    bool ok = true;
    uint64_t written = 0;
    auto copy = [&](uint32_t want) {
        ReadChunk(h, source, buffer.data(), want, request.sourceStart + written, log, unread);
        const uint64_t at = request.destinationStart + written;
        const uint32_t put = out.writeAt(buffer.data(), want, at);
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
    if (!out.close() && ok) {
        SendLog(log, kTitle,
                fmt::format("Create backup: writing {} failed ({}); the backup is incomplete", request.destinationName,
                            SystemErrorText(out.error())),
                3);
        ok = false;
    }
    CloseDevice(h);
    if (unread.bytes > 0)
        SendLog(log, kTitle,
                fmt::format("Create backup: {} bytes in {} ranges could not be read and were written as zeros",
                            unread.bytes, unread.ranges),
                3);
    return ok;
}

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
    return CreateBackup(ctx.log, ctx.progress, m_source, m_request);
}

}  // namespace quendra
