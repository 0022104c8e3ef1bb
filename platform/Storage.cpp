/*
 * Collects the block devices and image files that a path or device number rests on, so that two
 * such collections can be tested for overlap. The entry points at the end start with an empty
 * Storage and let a Walker fill it. A folder is first matched to its mount to get a device number;
 * a block device starts from its own number. From there the walk goes down through sysfs to disks,
 * slaves and loop backing files, and may return to the mount table for the folder holding a
 * backing file. Lookups that fail end their branch quietly, leaving what was gathered so far.
 */
#include "platform/Storage.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quendra {

namespace fs = std::filesystem;

namespace {

// Stacks of devices are shallow; the bound only stops a looping made-up tree.
constexpr int kMaxDepth = 16;

using DevNo = std::pair<uint32_t, uint32_t>;

// "8:1" becomes {8, 1}. Text after the minor number is ignored, and out is left as it was on
// failure.
bool ParseDevNo(const std::string& text, DevNo& out) {
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major >> colon >> minor) || colon != ':') return false;
    out = {major, minor};
    return true;
}

bool ReadDevNo(const fs::path& devFile, DevNo& out) {
    std::ifstream in(devFile);
    std::string line;
    return std::getline(in, line) && ParseDevNo(line, out);
}

// mountinfo escapes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(const std::string& s) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            // With the loop's own increment this skips all four characters: "\040" gives 0 * 64 +
            // 4 * 8 + 0 = 32, a blank.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Mount {
    DevNo devNo;
    std::string mountPoint;
    std::string source;
};

// Keeps the order of the table, which MountOf needs to choose between mounts on the same point.
// Lines that do not parse are skipped, and an unreadable table gives an empty list.
std::vector<Mount> ReadMounts(const std::string& mountInfo) {
    std::vector<Mount> out;
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, mountPoint, field;
        if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
        Mount m;
        if (!ParseDevNo(devno, m.devNo)) continue;
        m.mountPoint = Unescape(mountPoint);
        // Optional fields end at "-", then the type and the source.
        while (fields >> field && field != "-") {}
        std::string type;
        fields >> type >> m.source;
        m.source = Unescape(m.source);
        out.push_back(std::move(m));
    }
    return out;
}

// A bare prefix is not enough: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab". The root is answered
// first because its slash is already the last character of the prefix.
bool Within(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The mount whose file system holds path: the longest mount point above it, the latest of equals.
const Mount* MountOf(const std::vector<Mount>& mounts, const std::string& path) {
    // The result points into mounts, so the vector must outlive it; null when no mount point lies
    // above path.
    const Mount* best = nullptr;
    for (const Mount& m : mounts)
        if (Within(path, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size())) best = &m;
    return best;
}

class Walker {
public:
    Walker(const StorageTables& tables, bool followHolders) : m_tables(tables), m_followHolders(followHolders) {}

    // The set of found devices doubles as the visited list: a device reached by two routes is
    // walked once, and a cycle ends at the failed insert. The number is recorded before sysfs is
    // consulted, so a device without an entry there still counts.
    void add(DevNo dev, Storage& out, int depth) {
        if (depth > kMaxDepth || !out.blockDevices.insert(dev).second) return;
        std::error_code ec;
        // The entry is a symbolic link; resolving it leads to the real device directory, where a
        // partition's parent directory is its disk.
        fs::path dir = fs::canonical(fs::path(m_tables.sysRoot) / "dev/block" /
                                         (std::to_string(dev.first) + ":" + std::to_string(dev.second)),
                                     ec);
        if (ec) return;
        // A partition lies on its disk.
        DevNo parent;
        if (fs::exists(dir / "partition", ec) && ReadDevNo(dir.parent_path() / "dev", parent)) add(parent, out, depth + 1);
        // Mapped, RAID and other stacked devices lie on their slaves.
        for (auto it = fs::directory_iterator(dir / "slaves", ec); !ec && it != fs::directory_iterator(); ++it) {
            DevNo slave;
            if (ReadDevNo(it->path() / "dev", slave)) add(slave, out, depth + 1);
        }
        // A loop device lies in its backing file.
        std::ifstream backing(dir / "loop/backing_file");
        std::string file;
        if (std::getline(backing, file) && !file.empty()) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0) {
                // The same key StorageOfSource stores for a regular file, so an image opened
                // directly and one reached through a loop device match, whatever path names it.
                out.files.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
                // Writes into the loop's file system land in that file's own file system too.
                if (m_followHolders) folder(fs::path(file).parent_path().string(), out, nullptr, depth + 1);
            }
        }
    }

    // mountSource is written as soon as a mount is found, even if no block device follows, and is
    // untouched on an earlier return. The nested call from add passes null, so the outer folder's
    // source is kept.
    void folder(const std::string& path, Storage& out, std::string* mountSource, int depth) {
        if (depth > kMaxDepth) return;
        std::error_code ec;
        // The folder may not exist yet: its nearest existing parent decides.
        fs::path p = fs::absolute(path, ec);
        while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
        // Mount points are compared as text, so symbolic links in the path must be resolved first.
        fs::path canonical = fs::canonical(p, ec);
        if (ec) return;
        std::vector<Mount> mounts = ReadMounts(m_tables.mountInfo);
        const Mount* m = MountOf(mounts, canonical.string());
        if (!m) return;
        if (mountSource) *mountSource = m->source;
        DevNo dev = m->devNo;
        // File systems on several devices (or none) show an anonymous number; the source then
        // names the device, when it is one.
        if (dev.first == 0) {
            struct stat st {};
            if (m->source.empty() || m->source[0] != '/' || ::stat(m->source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
                return;
            // st_rdev is the number of the device the node stands for; st_dev would name the file
            // system holding the node.
            dev = {major(st.st_rdev), minor(st.st_rdev)};
        }
        add(dev, out, depth);
    }

private:
    const StorageTables& m_tables;
    // Set only for destinations. A source backed by an image claims just that file, so saving
    // elsewhere on the disk that holds the image is not taken for an overlap.
    bool m_followHolders;
};

// Falls back to the number as text, such as "7:0", when sysfs cannot resolve the device.
std::string DeviceName(const StorageTables& tables, DevNo dev) {
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(tables.sysRoot) / "dev/block" /
                                     (std::to_string(dev.first) + ":" + std::to_string(dev.second)),
                                 ec);
    return ec ? std::to_string(dev.first) + ":" + std::to_string(dev.second) : dir.filename().string();
}

}  // namespace

// Two partitions of one disk meet through their parent: {8:0, 8:1} and {8:0, 8:2} share 8:0. An
// empty Storage intersects nothing.
bool Storage::intersects(const Storage& other) const {
    for (const auto& d : blockDevices)
        if (other.blockDevices.count(d)) return true;
    for (const auto& f : files)
        if (other.files.count(f)) return true;
    return false;
}

std::string Storage::describeShared(const Storage& other) const {
    std::string out;
    StorageTables tables;
    for (const auto& d : blockDevices)
        if (other.blockDevices.count(d)) out += (out.empty() ? "" : ", ") + DeviceName(tables, d);
    for (const auto& f : files)
        if (other.files.count(f)) out += std::string(out.empty() ? "" : ", ") + "the image file";
    return out;
}

// A path that cannot be examined, or is neither a block device nor a regular file, gives an empty
// result.
Storage StorageOfSource(const std::string& path, const StorageTables& tables) {
    Storage out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return out;
    if (S_ISBLK(st.st_mode)) {
        Walker(tables, false).add({major(st.st_rdev), minor(st.st_rdev)}, out, 0);
    } else if (S_ISREG(st.st_mode)) {
        out.files.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    }
    return out;
}

Storage StorageOfBlockDevice(uint32_t major, uint32_t minor, const StorageTables& tables) {
    Storage out;
    Walker(tables, false).add({major, minor}, out, 0);
    return out;
}

// For a folder on loop device 7:0 whose backing file lies on partition 8:1, the result holds 7:0,
// 8:1, the disk 8:0 and the file's own key.
Storage StorageOfFolder(const std::string& folder, std::string* mountSource, const StorageTables& tables) {
    Storage out;
    Walker(tables, true).folder(folder, out, mountSource, 0);
    return out;
}

}  // namespace quendra
