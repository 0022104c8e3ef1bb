#pragma once
// The machine's disks as discovery sees them: drive numbers 0..31, the storage descriptor
// strings, an identify serial where permitted, size and geometry, and the mounted volumes.
// The system implementation reads sysfs, ioctls and /proc/self/mountinfo; FakeDiskProvider
// lets tests lay out any set of disks without touching real ones.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quendra {

inline constexpr int kMaxDrives = 32;

// Descriptor strings as the device reports them, before the descriptor-string decoder.
struct DiskDescriptor {
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    bool serialPairsSwapped = false;  // the serial arrives with the bytes of each pair exchanged
};

struct DiskGeometry {
    uint32_t cylinders = 0;  // low 32 bits
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
};

// A mounted file system on one of the numbered drives.
struct MountedVolume {
    std::string mountPoint;
    int diskNumber = -1;  // drive number of the whole disk that holds it
    uint64_t start = 0;   // its byte offset on that disk
};

class DiskProvider {
public:
    virtual ~DiskProvider() = default;
    // Path of drive number (0..31); empty when no disk has that number.
    virtual std::string drivePath(int number) = 0;
    // Read-only descriptor of the drive, -1 when it does not answer.
    virtual int openDrive(const std::string& path) = 0;
    // false with an errno value when the drive cannot describe itself.
    virtual bool queryDescriptor(int number, int fd, DiskDescriptor& out, int& error) = 0;
    // The ATA identify serial (words 10..19 as text); false where identify is not permitted or
    // the drive does not speak ATA.
    virtual bool identifySerial(int number, const std::string& path, std::string& serial) = 0;
    virtual bool querySize(int fd, uint64_t& bytes, int& error) = 0;
    virtual bool queryGeometry(int fd, DiskGeometry& geometry, int& error) = 0;
    virtual std::vector<MountedVolume> mountedVolumes() = 0;
};

// The running system's disks (sysfs, block-device ioctls, mountinfo).
std::unique_ptr<DiskProvider> MakeSystemDiskProvider();

// Disks made of files for tests. An entry whose path cannot be opened is a drive that does not
// answer; the flags make the corresponding query fail with the given errno.
class FakeDiskProvider final : public DiskProvider {
public:
    struct Disk {
        std::string path;  // an image file standing in for the disk
        DiskDescriptor descriptor;
        std::string identifySerial;  // empty: identify not permitted
        uint64_t size = 0;
        DiskGeometry geometry;
        int openError = 0;        // non-zero: opening fails with it (EACCES: no rights)
        int descriptorError = 0;  // non-zero: the query fails with it
        int sizeError = 0;
        int geometryError = 0;
    };
    std::map<int, Disk> disks;
    std::vector<MountedVolume> mounts;

    std::string drivePath(int number) override;
    int openDrive(const std::string& path) override;
    bool queryDescriptor(int number, int fd, DiskDescriptor& out, int& error) override;
    bool identifySerial(int number, const std::string& path, std::string& serial) override;
    bool querySize(int fd, uint64_t& bytes, int& error) override;
    bool queryGeometry(int fd, DiskGeometry& geometry, int& error) override;
    std::vector<MountedVolume> mountedVolumes() override { return mounts; }

private:
    const Disk* byFd(int fd) const;
    std::map<int, int> m_open;  // fd -> drive number
};

}  // namespace quendra
