// Disks of a Linux machine: whole-disk block devices listed in /sys/block, in name order,
// numbered 0..31.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/DiskProvider.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

const fs::path kSysBlock = "/sys/block";

std::string ReadSysText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

bool ReadSysNumber(const fs::path& path, uint64_t& value) {
    std::string text = ReadSysText(path);
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str()) return false;
    value = v;
    return true;
}

// A loop device counts only while a file backs it; devices of size 0 (unbound network
// disks, empty readers, unused RAM disks) answer nothing useful and would use up numbers.
bool Listed(const std::string& name) {
    fs::path dir = kSysBlock / name;
    std::error_code ec;
    if (name.rfind("loop", 0) == 0 && !fs::exists(dir / "loop" / "backing_file", ec)) return false;
    uint64_t sectors = 0;
    return ReadSysNumber(dir / "size", sectors) && sectors > 0;
}

// The unit serial page (VPD 0x80): a 4-byte header, then the serial text.
std::string VpdSerial(const fs::path& file) {
    std::string page = ReadSysText(file);
    if (page.size() <= 4) return {};
    std::size_t len = std::min<std::size_t>(static_cast<unsigned char>(page[3]), page.size() - 4);
    return page.substr(4, len);
}

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes as octal.
std::string Unescape(const std::string& s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Words 10..19 of an identify block, high byte first, trailing blanks removed.
std::string IdentifySerialText(const uint8_t* id) {
    std::string s;
    for (int w = 10; w < 20; ++w) {
        s += static_cast<char>(id[2 * w + 1]);
        s += static_cast<char>(id[2 * w]);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

bool Printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

class LinuxDiskProvider final : public DiskProvider {
public:
    LinuxDiskProvider() {
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(kSysBlock, ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        for (const auto& n : names)
            if (Listed(n) && m_names.size() < static_cast<std::size_t>(kMaxDrives)) m_names.push_back(n);
    }

    std::string drivePath(int number) override {
        if (number < 0 || number >= static_cast<int>(m_names.size())) return {};
        return "/dev/" + m_names[number];
    }

    int openDrive(const std::string& path) override { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

    bool queryDescriptor(int number, int, DiskDescriptor& out, int& error) override {
        if (number < 0 || number >= static_cast<int>(m_names.size())) {
            error = ENODEV;
            return false;
        }
        fs::path dir = kSysBlock / m_names[number];
        std::error_code ec;
        if (!fs::exists(dir, ec)) {
            error = ENODEV;
            return false;
        }
        out = {};
        out.vendor = ReadSysText(dir / "device" / "vendor");
        out.product = ReadSysText(dir / "device" / "model");
        out.revision = ReadSysText(dir / "device" / "rev");
        if (out.revision.empty()) out.revision = ReadSysText(dir / "device" / "firmware_rev");
        out.serial = ReadSysText(dir / "device" / "serial");
        if (out.serial.empty()) out.serial = ReadSysText(dir / "serial");
        if (out.serial.empty()) out.serial = VpdSerial(dir / "device" / "vpd_pg80");
        return true;
    }

    bool identifySerial(int, const std::string& path, std::string& serial) override {
        // Identify goes through a read-only handle too; the kernel decides what it permits.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = false;
        uint8_t id[512] = {};
        // HDIO_GET_IDENTITY hands back the identify block with the strings already in reading
        // order.
        if (::ioctl(fd, HDIO_GET_IDENTITY, id) == 0) {
            std::string s(reinterpret_cast<const char*>(id) + 20, 20);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
            if (Printable(s)) {
                serial = s;
                ok = true;
            }
        }
        if (!ok) ok = passThroughIdentify(fd, serial);
        ::close(fd);
        return ok;
    }

    bool querySize(int fd, uint64_t& bytes, int& error) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = errno;
            return false;
        }
        if (!S_ISBLK(st.st_mode)) {
            bytes = static_cast<uint64_t>(st.st_size);
            return true;
        }
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            error = errno;
            return false;
        }
        return true;
    }

    bool queryGeometry(int fd, DiskGeometry& geometry, int& error) override {
        geometry = {};
        hd_geometry geo {};
        if (::ioctl(fd, HDIO_GETGEO, &geo) != 0) {
            // Devices without a geometry (loop, some virtual disks) keep zeros, as designed.
            if (errno == ENOTTY || errno == EINVAL || errno == ENOSYS) return true;
            error = errno;
            return false;
        }
        geometry.tracksPerCylinder = geo.heads;
        geometry.sectorsPerTrack = geo.sectors;
        // The ioctl's cylinder count is 16 bits; derive it from the size as the extended
        // geometry does.
        uint64_t bytes = 0;
        int ignored = 0;
        uint64_t perCylinder = uint64_t(geo.heads) * geo.sectors * 512;
        if (perCylinder && querySize(fd, bytes, ignored))
            geometry.cylinders = static_cast<uint32_t>(bytes / perCylinder);
        else
            geometry.cylinders = geo.cylinders;
        return true;
    }

    std::vector<MountedVolume> mountedVolumes() override {
        std::vector<MountedVolume> out;
        std::ifstream in("/proc/self/mountinfo");
        std::string line;
        std::vector<std::string> seen;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string id, parent, devno, root, mountPoint;
            if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
            // A bind mount of a sub-folder is not the volume's own mount point; the first
            // mount of a device names it.
            if (root != "/" || std::find(seen.begin(), seen.end(), devno) != seen.end()) continue;
            MountedVolume v;
            if (!locate(devno, v)) continue;
            seen.push_back(devno);
            v.mountPoint = Unescape(mountPoint);
            out.push_back(v);
        }
        return out;
    }

private:
    // MAJOR:MINOR to the numbered disk holding it and the byte offset on that disk.
    bool locate(const std::string& devno, MountedVolume& v) const {
        std::error_code ec;
        fs::path dev = fs::canonical(fs::path("/sys/dev/block") / devno, ec);
        if (ec) return false;
        std::string disk = dev.filename();
        uint64_t startSector = 0;
        if (fs::exists(dev / "partition", ec)) {
            disk = dev.parent_path().filename();
            if (!ReadSysNumber(dev / "start", startSector)) return false;
        }
        auto it = std::find(m_names.begin(), m_names.end(), disk);
        if (it == m_names.end()) return false;
        v.diskNumber = static_cast<int>(it - m_names.begin());
        v.start = startSector * 512;  // sysfs counts 512-byte units whatever the sector size
        return true;
    }

    // ATA PASS-THROUGH (16) IDENTIFY DEVICE for ATA disks behind the SCSI layer.
    static bool passThroughIdentify(int fd, std::string& serial) {
        uint8_t id[512] = {};
        uint8_t cdb[16] = {0x85, 4 << 1, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
        uint8_t sense[32] = {};
        sg_io_hdr_t io {};
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = sizeof cdb;
        io.cmdp = cdb;
        io.dxfer_len = sizeof id;
        io.dxferp = id;
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = 5000;
        if (::ioctl(fd, SG_IO, &io) != 0 || io.status != 0 || io.host_status != 0 || io.driver_status != 0)
            return false;
        if (std::all_of(std::begin(id), std::end(id), [](uint8_t b) { return b == 0; })) return false;
        std::string s = IdentifySerialText(id);
        if (s.empty() || !Printable(s)) return false;
        serial = s;
        return true;
    }

    std::vector<std::string> m_names;
};

}  // namespace

std::unique_ptr<DiskProvider> MakeSystemDiskProvider() { return std::make_unique<LinuxDiskProvider>(); }

}  // namespace quendra
