#include "fs/DestinationNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace quendra {

namespace {

// statfs f_type of the kernel's drivers.
constexpr uint64_t kMsdosMagic = 0x4d44;       // vfat, msdos
constexpr uint64_t kExfatMagic = 0x2011BAB0;
constexpr uint64_t kNtfsMagic = 0x5346544e;    // the old read-mostly driver
constexpr uint64_t kNtfs3Magic = 0x7366746e;
constexpr uint64_t kFuseMagic = 0x65735546;

DestinationFs Windows(std::string type, bool caseInsensitive) {
    return DestinationFs{NameRules::Windows, caseInsensitive, std::move(type)};
}

// A type name as mount tables and FUSE subtypes spell it.
bool ByTypeName(std::string_view name, DestinationFs& out) {
    if (name == "vfat" || name == "msdos" || name == "fat" || name == "umsdos" || name == "fusefat") {
        out = Windows("vfat", true);
        return true;
    }
    if (name == "exfat" || name == "exfat-fuse") {
        out = Windows("exfat", true);
        return true;
    }
    // NTFS keeps names apart by case unless the driver is told otherwise.
    if (name == "ntfs" || name == "ntfs3" || name == "ntfs-3g" || name == "ntfs3g" || name == "lowntfs-3g") {
        out = Windows("ntfs", false);
        return true;
    }
    return false;
}

// The boot sector's own names: the OEM field of NTFS and exFAT, the type fields of FAT.
bool ByFirstSector(std::string_view s, DestinationFs& out) {
    if (s.size() < 512) return false;
    if (s.substr(3, 8) == "NTFS    ") return ByTypeName("ntfs", out);
    if (s.substr(3, 8) == "EXFAT   ") return ByTypeName("exfat", out);
    bool signature = static_cast<unsigned char>(s[510]) == 0x55 && static_cast<unsigned char>(s[511]) == 0xAA;
    if (signature && (s.substr(54, 3) == "FAT" || s.substr(82, 5) == "FAT32")) return ByTypeName("vfat", out);
    return false;
}

// The mount table row of the file system on device dev: its type and source.
bool MountOf(dev_t dev, std::string& type, std::string& source) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string id, parent, devField;
        if (!(row >> id >> parent >> devField) || devField != want) continue;
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        if (!(tail >> type)) continue;
        tail >> source;
        return true;
    }
    return false;
}

// The first sector of a mount's source, when it is a disk or an image file we may read.
std::string FirstSector(const std::string& source) {
    if (source.empty() || source[0] != '/') return {};
    // Not blocking on a source that is a pipe or a terminal; only disks and files are read.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        std::array<char, 512> buf{};
        if (::pread(fd, buf.data(), buf.size(), 0) == static_cast<ssize_t>(buf.size()))
            bytes.assign(buf.data(), buf.size());
    }
    ::close(fd);
    return bytes;
}

// Length of the UTF-8 sequence at s[i], 0 when it is none (overlong forms, surrogates and
// values past U+10FFFF included).
size_t Utf8Length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // past U+10FFFF
    return n;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool ReservedDeviceName(std::string_view stem) {
    for (std::string_view r : {"CON", "PRN", "AUX", "NUL"})
        if (SameLetters(stem, r)) return true;
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        return SameLetters(stem.substr(0, 3), "COM") || SameLetters(stem.substr(0, 3), "LPT");
    return false;
}

}  // namespace

DestinationFs ClassifyDestination(uint64_t statfsType, std::string_view mountType, std::string_view firstSector) {
    DestinationFs fs;
    switch (statfsType) {
        case kMsdosMagic: ByTypeName("vfat", fs); return fs;
        case kExfatMagic: ByTypeName("exfat", fs); return fs;
        case kNtfsMagic:
        case kNtfs3Magic: ByTypeName("ntfs", fs); return fs;
        default: break;
    }
    if (ByTypeName(mountType, fs)) return fs;
    const bool fuse = statfsType == kFuseMagic || mountType == "fuse" || mountType == "fuseblk" ||
                      mountType.starts_with("fuse.") || mountType.starts_with("fuseblk.");
    if (fuse) {
        size_t dot = mountType.find('.');
        if (dot != std::string_view::npos && ByTypeName(mountType.substr(dot + 1), fs)) return fs;
        if (ByFirstSector(firstSector, fs)) return fs;
    }
    fs.type = std::string(mountType);
    return fs;
}

DestinationFs DetectDestination(const std::string& folder) {
    struct statfs sf {};
    struct stat st {};
    if (::statfs(folder.c_str(), &sf) != 0 || ::stat(folder.c_str(), &st) != 0) return {};
    std::string type, source;
    MountOf(st.st_dev, type, source);
    const uint64_t fType = static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type));
    // Only a FUSE mount that names no file system needs its source read.
    std::string sector;
    if (fType == kFuseMagic && type.find('.') == std::string::npos) sector = FirstSector(source);
    return ClassifyDestination(fType, type, sector);
}

std::string RepairWindowsName(std::string_view name) {
    // No names at all: refused as they are, never made into "#" or "##".
    if (name == "." || name == "..") return std::string(name);
    std::string out;
    out.reserve(name.size() + 1);
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = Utf8Length(name, i);
        if (n == 0) {
            out += '#';
            ++i;
            continue;
        }
        if (n == 1 && (c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos))
            out += '#';
        else
            out.append(name.substr(i, n));
        i += n;
    }
    for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '#';
    size_t dot = out.find('.');
    if (ReservedDeviceName(std::string_view(out).substr(0, dot))) out.insert(dot == std::string::npos ? out.size() : dot, "#");
    return out;
}

bool RefusesName(int error) { return error == EINVAL || error == EILSEQ || error == ENOENT; }

std::string FolderKey(const DestinationFs& fs, std::string_view path) {
    std::string key(path);
    // ASCII letters only: the drivers' tables fold more, but those names only number apart in
    // an order that may vary; nothing is overwritten either way.
    if (fs.caseInsensitive)
        for (char& c : key) c = Lower(c);
    return key;
}

}  // namespace quendra
