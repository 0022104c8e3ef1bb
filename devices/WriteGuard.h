#pragma once
// Every file or device the program writes is opened through a WriteGuard, so that nothing an
// operation reads is ever written. A target is refused when it is the same file or device as
// one read (by device and inode, so links and other spellings of a name are caught), when it
// is a member of a RAID or a piece of a volume being read, when it holds what is read (a loop
// device over the image, the disk of a partition) or lies under it (the image behind a loop
// device, a RAID member), and, unless the operator allows it, when it lands in a file system
// mounted from what is read or on the same disk. The target is checked before it is opened and
// again on the opened descriptor, so a name swapped in between is caught too.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "platform/File.h"
#include "platform/Storage.h"

namespace quendra {

struct WriteVerdict {
    enum class Kind : uint8_t {
        Allowed,
        Source,      // the same file or device as one that is read
        Member,      // a member of a RAID or a piece of a volume that is read
        Over,        // a device that holds what is read: a loop device of the image, the disk of a partition
        Under,       // what a device being read lies on: the image behind a loop device, the disk under a partition
        OnSource,    // in a file system mounted from what is read (the operator may allow it)
        SharesDisk,  // a device on the same disk as what is read, apart from it (the operator may allow it)
    };
    Kind kind = Kind::Allowed;
    std::string target;       // the path as given
    std::string readPath;     // the path read that the target meets
    std::string reader;       // "the source", "the source Virtual Raid0", "an open analysis of X"
    bool primary = true;      // the operation's own source, not another guarded record
    std::string shared;       // OnSource, SharesDisk: what both have in common ("loop0, the image file")
    std::string mountSource;  // OnSource: where the file system is mounted from

    bool refused() const { return kind != Kind::Allowed; }
    // The refusals that allowing the same device lets past; the others have no way past.
    bool sameDeviceOnly() const { return kind == Kind::OnSource || kind == Kind::SharesDisk; }
    // "<target> is the source itself", "<target> is a member of the source Virtual Raid0",
    // "<target> is on loop0, the image file (/dev/loop0), the device being recovered", ...
    std::string text() const;
};

class WriteGuard {
public:
    WriteGuard() = default;
    // Guards every path source reads: its disk or image, the members of a RAID, the pieces of
    // a volume, and what lies under each.
    explicit WriteGuard(const DeviceRecord& source, bool allowSameDevice = false);

    // Another record whose reads are guarded too; reader names it in refusals.
    void guard(const DeviceRecord& device, const std::string& reader);
    // Paths read outside a record (members named to raid-detect), as members of reader.
    void guardPaths(const std::vector<std::string>& paths, const std::string& reader);
    void allowSameDevice(bool allow) { m_allowSameDevice = allow; }
    bool sameDeviceAllowed() const { return m_allowSameDevice; }

    // What writing at path would meet now: the file or device it names (links followed), and
    // for a file (or a name not there yet) the file system of its folder. Refusals that
    // allowing the same device lets past come back Allowed when it is allowed.
    WriteVerdict check(const std::string& path) const;
    // The same for a folder that outputs are created in.
    WriteVerdict checkFolder(const std::string& folder) const;

    // Opens path for writing as mode asks (CreateAlways truncates only after the checks) and
    // checks what was opened; a file this call created for a refused target is removed again.
    // False with verdict->refused() when refused, otherwise with file.error() set.
    bool open(const std::string& path, File::Mode mode, File& file, WriteVerdict* verdict = nullptr) const;

private:
    struct Read {
        std::string path;
        std::string reader;
        bool compound = false;  // a member of a RAID or a volume
        bool primary = true;
        bool isFile = false, isBlock = false;
        uint64_t first = 0, second = 0;  // st_dev and st_ino, or major and minor
        Storage storage;                 // the path and everything under it
    };
    void add(const std::string& path, const std::string& reader, bool compound, bool primary);
    void addRecord(const DeviceRecord& device, const std::string& reader, bool compound, bool primary);
    WriteVerdict identity(const std::string& target, const struct stat& st) const;
    WriteVerdict mounted(const std::string& target, const std::string& folder) const;
    WriteVerdict finish(WriteVerdict v) const;
    // The mount verdict for files on the file system st_dev, once per file system.
    WriteVerdict mountedCached(const std::string& target, uint64_t fileSystem, int fd) const;

    std::vector<Read> m_reads;
    Storage m_all;
    bool m_allowSameDevice = false;
    struct Cache {
        std::mutex lock;
        std::map<uint64_t, WriteVerdict> byFileSystem;
    };
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

}  // namespace quendra
