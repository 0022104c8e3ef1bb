/*
 * Decides whether a path may be written by comparing it with a list of reads collected beforehand.
 * Each read keeps its own identity and the storage under it; a target is compared by identity
 * first, and a regular file or a new name then by the file system of its folder. Verdicts pass
 * through finish last, where allowing the same device lifts some of them. Opening a target repeats
 * the comparison on the descriptor, and truncation waits until that has passed. A read counts only
 * for checks made after it was added.
 */
#include "devices/WriteGuard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include "devices/SourceStorage.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

using Kind = WriteVerdict::Kind;

bool IsCompound(const DeviceRecord& d) {
    return d.kind == DeviceKind::VirtualRaid || d.kind == DeviceKind::LogicalVolume;
}

// The folder a new file at path is created in, absolute.
std::string FolderOf(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // When no absolute path can be formed, the path is used as given, so the folder may come back
    // relative or empty.
    if (ec) p = path;
    return p.parent_path().string();
}

// Where an open descriptor's file really is, for its folder's file system.
std::string PathOfDescriptor(int fd, const std::string& fallback) {
    char buf[4096];
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is dropped for the fallback. It adds no terminator either, hence the explicit
    // length below.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf - 1)) return fallback;
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string WriteVerdict::text() const {
    const std::string recovered = primary ? "the device being recovered" : "a device being recovered";
    switch (kind) {
        case Kind::Allowed: return {};
        case Kind::Source:
            return primary ? fmt::format("{} is the source itself", target)
                           : fmt::format("{} is read by {}", target, reader);
        case Kind::Member: return fmt::format("{} is a member of {}", target, reader);
        case Kind::Over: return fmt::format("{} holds {}, {}", target, readPath, primary ? recovered : "read by " + reader);
        case Kind::Under:
            return fmt::format("{} lies under {}, {}", target, readPath, primary ? recovered : "read by " + reader);
        case Kind::OnSource: return fmt::format("{} is on {} ({}), {}", target, shared, mountSource, recovered);
        case Kind::SharesDisk: return fmt::format("{} shares {} with {}", target, shared, reader);
    }
    return {};
}

WriteGuard::WriteGuard(const DeviceRecord& source, bool allowSameDevice) : m_allowSameDevice(allowSameDevice) {
    const bool compound = IsCompound(source);
    // The compound flag makes an exact match a Member rather than a Source; primary makes the text
    // speak of the operation's own source.
    addRecord(source, compound ? "the source " + source.displayName : "the source", compound, true);
}

void WriteGuard::guard(const DeviceRecord& device, const std::string& reader) {
    addRecord(device, reader, IsCompound(device), false);
}

void WriteGuard::guardPaths(const std::vector<std::string>& paths, const std::string& reader) {
    // Marked compound, so writing to one of these paths is reported as writing to a member of
    // reader.
    for (const std::string& p : paths) add(p, reader, true, true);
}

void WriteGuard::addRecord(const DeviceRecord& device, const std::string& reader, bool compound, bool primary) {
    // Only the list of paths is wanted here. add looks up the storage of each path separately, so
    // that a refusal can name the path it met.
    Storage ignored;
    std::vector<std::string> paths;
    AddSourceStorage(device, ignored, &paths);
    for (const std::string& p : paths) add(p, reader, compound, primary);
}

// Records one read and merges its storage into m_all. Copies of a guard share the cache through
// the pointer, so it is replaced rather than cleared: a copy made earlier keeps the verdicts that
// fit its own reads.
void WriteGuard::add(const std::string& path, const std::string& reader, bool compound, bool primary) {
    Read r;
    r.path = path;
    r.reader = reader;
    r.compound = compound;
    r.primary = primary;
    struct stat st {};
    // A path that cannot be examined is still recorded, with neither flag set: it then matches by
    // its storage alone, not by its own identity.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            r.isFile = true;
            r.first = st.st_dev;
            r.second = st.st_ino;
        } else if (S_ISBLK(st.st_mode)) {
            r.isBlock = true;
            r.first = major(st.st_rdev);
            r.second = minor(st.st_rdev);
        }
    }
    r.storage = StorageOfSource(path);
    m_all.blockDevices.insert(r.storage.blockDevices.begin(), r.storage.blockDevices.end());
    m_all.files.insert(r.storage.files.begin(), r.storage.files.end());
    m_reads.push_back(std::move(r));
    // What was cached was found against the earlier set.
    m_cache = std::make_shared<Cache>();
}

// The tests run from the most exact to the loosest and the first hit wins, so a target that is
// itself read is reported as Source or Member even if it also shares storage with another read.
// Kind::Allowed here means only that identity found nothing; the mount test is separate.
WriteVerdict WriteGuard::identity(const std::string& target, const struct stat& st) const {
    WriteVerdict v;
    v.target = target;
    auto hit = [&](const Read& r, Kind kind) {
        v.kind = kind;
        v.readPath = r.path;
        v.reader = r.reader;
        v.primary = r.primary;
        return v;
    };
    if (S_ISREG(st.st_mode)) {
        const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
        for (const Read& r : m_reads)
            if (r.isFile && r.first == id.first && r.second == id.second) return hit(r, r.compound ? Kind::Member : Kind::Source);
        // Catches a file that a read lies on, such as the image behind a loop device that is being
        // read.
        for (const Read& r : m_reads)
            if (r.storage.files.count(id)) return hit(r, Kind::Under);
        return v;
    }
    // Anything other than a regular file or a block device, a character device for example, has no
    // identity to compare and stays Allowed here.
    if (!S_ISBLK(st.st_mode)) return v;
    const std::pair<uint32_t, uint32_t> dev{major(st.st_rdev), minor(st.st_rdev)};
    for (const Read& r : m_reads)
        if (r.isBlock && r.first == dev.first && r.second == dev.second)
            return hit(r, r.compound ? Kind::Member : Kind::Source);
    for (const Read& r : m_reads)
        if (r.storage.blockDevices.count(dev)) return hit(r, Kind::Under);
    // From here the comparison is turned round: what lies under the target is held against the
    // reads. For a loop device over an image being read, down.files contains the image's device
    // and inode, which gives Over.
    const Storage down = StorageOfBlockDevice(dev.first, dev.second);
    for (const Read& r : m_reads) {
        const bool holds = (r.isBlock && down.blockDevices.count({static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.second)})) ||
                           (r.isFile && down.files.count({r.first, r.second}));
        // Two loop devices over one image hold the same bytes.
        bool sameFile = false;
        for (const auto& f : down.files) sameFile = sameFile || r.storage.files.count(f);
        if (holds || sameFile) return hit(r, Kind::Over);
    }
    for (const Read& r : m_reads)
        if (r.storage.intersects(down)) {
            // hit fills v through its reference, so the copy it returns is dropped and v is
            // returned once shared is added.
            hit(r, Kind::SharesDisk);
            v.shared = r.storage.describeShared(down);
            return v;
        }
    return v;
}

WriteVerdict WriteGuard::mounted(const std::string& target, const std::string& folder) const {
    WriteVerdict v;
    v.target = target;
    if (m_reads.empty()) return v;  // nothing read, nothing to compare (the mount table is not read)
    std::string mountSource;
    const Storage where = StorageOfFolder(folder, &mountSource);
    for (const Read& r : m_reads)
        if (r.storage.intersects(where)) {
            v.kind = Kind::OnSource;
            v.readPath = r.path;
            v.reader = r.reader;
            v.primary = r.primary;
            // Described against all reads together, while readPath and reader name just the first
            // read that intersects.
            v.shared = m_all.describeShared(where);
            v.mountSource = mountSource;
            return v;
        }
    return v;
}

WriteVerdict WriteGuard::mountedCached(const std::string& target, uint64_t fileSystem, int fd) const {
    // The local pointer keeps this cache and its lock alive until the call ends, even if m_cache
    // comes to point to another.
    std::shared_ptr<Cache> cache = m_cache;
    {
        std::lock_guard<std::mutex> hold(cache->lock);
        auto it = cache->byFileSystem.find(fileSystem);
        if (it != cache->byFileSystem.end()) {
            WriteVerdict v = it->second;
            // The stored verdict carries the target it was first found for; only that field
            // differs between files of one file system.
            v.target = target;
            return v;
        }
    }
    // Worked out without holding the lock, so two threads may both do it for one file system;
    // emplace then keeps the first entry. The descriptor's path is used because the given name may
    // be a link into another folder.
    WriteVerdict v = mounted(target, FolderOf(PathOfDescriptor(fd, target)));
    std::lock_guard<std::mutex> hold(cache->lock);
    cache->byFileSystem.emplace(fileSystem, v);
    return v;
}

WriteVerdict WriteGuard::finish(WriteVerdict v) const {
    // Applied after the cache, which holds the unlifted verdict, so changing m_allowSameDevice
    // needs no new cache. The lifted verdict starts afresh and keeps only the target.
    if (v.sameDeviceOnly() && m_allowSameDevice) {
        WriteVerdict allowed;
        allowed.target = v.target;
        return allowed;
    }
    return v;
}

WriteVerdict WriteGuard::check(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        WriteVerdict v = identity(path, st);
        // A block device is settled by identity alone. A regular file that passes goes on to the
        // mount test, and a name that does not exist yet goes straight there.
        if (v.refused() || !S_ISREG(st.st_mode)) return finish(v);
    }
    return finish(mounted(path, FolderOf(path)));
}

WriteVerdict WriteGuard::checkFolder(const std::string& folder) const {
    WriteVerdict v;
    v.target = folder;
    struct stat st {};
    // A folder that is itself read (a folder given as an image) is refused by identity.
    if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) v = identity(folder, st);
    if (v.refused()) return finish(v);
    // The folder itself is passed, not its parent, since outputs are created inside it and it may
    // be a mount point.
    return finish(mounted(folder, folder));
}

bool WriteGuard::open(const std::string& path, File::Mode mode, File& file, WriteVerdict* verdict) const {
    WriteVerdict local;
    WriteVerdict& v = verdict ? *verdict : local;
    // Cleared first, so a refusal left from an earlier call with the same verdict is not mistaken
    // for this one's.
    v = WriteVerdict{};
    v.target = path;
    file.close();
    // A name created exclusively is no file that is read; its file system is checked below.
    if (mode != File::Mode::CreateNew) {
        v = check(path);
        if (v.refused()) return false;
    }
    bool created = false;
    switch (mode) {
        case File::Mode::ReadOnly: return false;
        case File::Mode::CreateNew:
            if (!file.open(path, File::Mode::CreateNew)) return false;
            created = true;
            break;
        case File::Mode::OpenExisting:
            if (!file.open(path, File::Mode::OpenExisting)) return false;
            break;
        case File::Mode::CreateAlways:
            // Not truncated before it is known what it is.
            for (int attempt = 0; attempt < 3 && !file.isOpen(); ++attempt) {
                if (file.open(path, File::Mode::CreateNew)) {
                    created = true;
                } else if (file.error() == EEXIST) {
                    // ENOENT means the name vanished after the exclusive create found it, so the
                    // loop tries again. If it exists on attempt 1 and is then deleted, attempt 2
                    // can create it; after three attempts the call gives up.
                    if (!file.open(path, File::Mode::OpenExisting) && file.error() != ENOENT) return false;
                } else {
                    return false;
                }
            }
            if (!file.isOpen()) return false;
            break;
    }
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        // Saved because close and unlink may change errno.
        const int error = errno;
        file.close();
        if (created) ::unlink(path.c_str());
        errno = error;
        return false;
    }
    // Tests the file actually opened, whatever the name points to by now. This is also the first
    // identity test for CreateNew, which skipped the one above.
    v = finish(identity(path, st));
    if (!v.refused() && S_ISREG(st.st_mode))
        v = finish(mountedCached(path, st.st_dev, file.fd()));
    if (v.refused()) {
        file.close();
        // Only a file made by this call is removed; one that was there before stays, with its
        // content untouched.
        if (created) ::unlink(path.c_str());
        return false;
    }
    // Comes last because it destroys content. Block devices are not cut, and a file just created
    // or already empty needs no cutting.
    if (mode == File::Mode::CreateAlways && !created && S_ISREG(st.st_mode) && st.st_size != 0 && !file.setLength(0)) {
        file.close();
        return false;
    }
    return true;
}

}  // namespace quendra
