/*
 * Builds device records for physical disks and image files and appends them to a device list. For
 * disks, drive numbers are probed one by one through a DiskProvider; each drive that answers is
 * described, sized and searched for partitions over one open descriptor, and mount points are
 * matched to partitions once the list is complete. Images take a similar path through OpenDevice.
 * The two formatters at the end turn byte counts and Unix times into text.
 */
#include "devices/Discovery.h"

#include <cerrno>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/format.h>

#include "devices/Device.h"
#include "devices/PartitionTable.h"
#include "platform/File.h"

namespace quendra {

namespace {

bool IsPrint(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trim(std::string s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Upper-case digits give -1, so the caller lowers the case first.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// With dropOddLast "ABCDE" becomes "BADC"; without it the unpaired last character stays in place,
// giving "BADCE".
void SwapPairs(std::string& s, bool dropOddLast) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    if (dropOddLast && s.size() % 2) s.pop_back();
}

// The system-error boxes of discovery become error records.
void LogSystemError(ReportTarget* log, const std::string& path, int error) {
    SendLog(log, "Error", fmt::format("{}: {}", path, SystemErrorText(error)), static_cast<uint8_t>(LogLevel::Error));
}

}  // namespace

// Descriptor text may be plain or hex digits, and the content decides: it is tried as hex first,
// and one non-hex character or one unprintable decoded byte makes the whole text count as plain.
// "4142" decodes to "AB"; "1234" starts with byte 0x12, which is not printable, so it stays
// "1234". Plain text holding an unprintable character yields an empty string.
std::string DecodeDescriptorString(std::string_view text, bool swapPairs) {
    // The descriptor is a zero-terminated string.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::string out;
    bool hex = true;
    int high = -1;
    for (char raw : text) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        // A space counts as the digit 0, so a field of blanks decodes to zero bytes and ends up
        // empty.
        if (IsSpace(static_cast<unsigned char>(c))) c = '0';
        int v = HexValue(c);
        if (v < 0) {
            hex = false;
            break;
        }
        if (high < 0) {
            high = v;
            continue;
        }
        // Two digits make one byte: '4' then '1' gives 4 * 16 + 1 = 0x41, the letter A.
        auto byte = static_cast<unsigned char>(high * 16 + v);
        high = -1;
        if (byte != 0 && !IsPrint(byte)) {
            hex = false;
            break;
        }
        out += static_cast<char>(byte);
    }
    if (hex) {
        // A zero byte ends the decoded string.
        if (auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    } else {
        out.assign(text);
        if (!std::all_of(out.begin(), out.end(), [](char c) { return IsPrint(static_cast<unsigned char>(c)); }))
            out.clear();
    }
    if (swapPairs && !out.empty()) SwapPairs(out, true);
    return Trim(out);
}

// Returns false, with the descriptor closed, when the drive cannot be opened or described. After
// that point a failed size or geometry query is only logged, and the disk is still reported with
// zeros in those fields.
bool DescribeDisk(DiskProvider& provider, int n, DeviceRecord& record, DeviceList& list, ReportTarget* log) {
    std::string path = provider.drivePath(n);
    if (path.empty()) return false;
    int fd = provider.openDrive(path);
    if (fd < 0) return false;  // a drive that does not answer is skipped silently
    DiskDescriptor descriptor;
    int error = 0;
    if (!provider.queryDescriptor(n, fd, descriptor, error)) {
        LogSystemError(log, path, error);
        CloseOsHandle(fd);
        return false;
    }
    record = DeviceRecord{};
    record.kind = DeviceKind::PhysicalDisk;
    record.path = path;
    record.vendor = DecodeDescriptorString(descriptor.vendor, false);
    record.product = DecodeDescriptorString(descriptor.product, false);
    record.revision = DecodeDescriptorString(descriptor.revision, false);
    record.serial = DecodeDescriptorString(descriptor.serial, descriptor.serialPairsSwapped);
    // The name is built before the serial is replaced below, so it carries the serial as decoded
    // from the descriptor. The drive number at the end keeps identical disks apart.
    record.displayName = fmt::format("{}{}{}{}{}", record.vendor, record.product, record.serial, record.revision, n);
    // The identify serial replaces the descriptor's where it may be read; otherwise the
    // descriptor's own text, pairs put right, stays.
    std::string ata;
    if (provider.identifySerial(n, path, ata)) {
        record.serial = Trim(ata);
    } else {
        std::string raw = descriptor.serial.substr(0, descriptor.serial.find('\0'));
        if (descriptor.serialPairsSwapped) SwapPairs(raw, false);
        record.serial = Trim(raw);
    }
    record.sectorSize = 512;
    // The size goes in before partition detection: a table-less disk's whole-disk partition
    // is as large as the disk.
    if (!provider.querySize(fd, record.size, error)) {
        record.size = 0;
        LogSystemError(log, path, error);
    }
    // The handle borrows the descriptor that is already open and does not close it when it goes
    // out of scope; CloseOsHandle below does.
    DeviceHandle handle(fd, &record);
    DetectPartitions(record, list, handle);
    DiskGeometry geometry;
    if (provider.queryGeometry(fd, geometry, error)) {
        record.cylinders = geometry.cylinders;
        record.tracksPerCylinder = geometry.tracksPerCylinder;
        record.sectorsPerTrack = geometry.sectorsPerTrack;
    } else {
        LogSystemError(log, path, error);
    }
    CloseOsHandle(fd);
    return true;
}

// Accepts the exact drive path or another path that resolves to the same file, such as a symbolic
// link. A failed resolution on either side never counts as a match; -1 means no drive fits.
int DriveNumberOf(DiskProvider& provider, const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    for (int n = 0; n < kMaxDrives; ++n) {
        std::string drive = provider.drivePath(n);
        if (drive.empty()) continue;
        std::error_code ec2;
        if (drive == path || (!ec && std::filesystem::weakly_canonical(drive, ec2) == canonical && !ec2)) return n;
    }
    return -1;
}

bool EnumerateDisks(DeviceList& list, DiskProvider& provider, ReportTarget* log) {
    std::vector<NumberedDisk> numbered;
    for (int n = 0; n < kMaxDrives; ++n) {
        DeviceRecord record;
        if (!DescribeDisk(provider, n, record, list, log)) continue;
        // The index is read just before the push, so it is the position the record gets. Skipped
        // drives make it differ from the drive number: if only drives 0 and 2 answer and the list
        // was empty, the pairs are (0, 0) and (1, 2).
        numbered.push_back({list.size(), n});
        list.push_back(std::move(record));
    }
    NameMountedPartitions(list, numbered, provider.mountedVolumes());
    return true;
}

// A mount belongs to a partition when both the disk number and the start position agree. If
// several mounts match one partition, the last in the list gives the name.
void NameMountedPartitions(DeviceList& list, const std::vector<NumberedDisk>& disks,
                           const std::vector<MountedVolume>& mounts) {
    for (const MountedVolume& v : mounts) {
        for (const NumberedDisk& disk : disks) {
            if (disk.number != v.diskNumber || disk.index >= list.size()) continue;
            for (auto& p : list[disk.index].partitions)
                if (p.start == v.start) p.name = v.mountPoint;
            break;
        }
    }
}

bool EnumerateDisks(DeviceList& list, ReportTarget* log) {
    auto provider = MakeSystemDiskProvider();
    return EnumerateDisks(list, *provider, log);
}

std::vector<std::string> DisksDeniedAccess(DiskProvider& provider) {
    std::vector<std::string> denied;
    for (int n = 0; n < kMaxDrives; ++n) {
        std::string path = provider.drivePath(n);
        if (path.empty()) continue;
        // Cleared so that a failure which leaves errno alone is not mistaken for an earlier access
        // error.
        errno = 0;
        int fd = provider.openDrive(path);
        if (fd >= 0) CloseOsHandle(fd);
        else if (errno == EACCES || errno == EPERM) denied.push_back(path);
    }
    return denied;
}

std::vector<std::string> DisksDeniedAccess() {
    auto provider = MakeSystemDiskProvider();
    return DisksDeniedAccess(*provider);
}

bool OpenImageFile(const std::string& path, DeviceList& list) {
    DeviceRecord record;
    record.kind = DeviceKind::ImageFile;
    record.path = path;
    record.displayName = path;
    record.serial = "vmdk";
    record.sectorSize = 512;
    DeviceHandle handle(&record);
    if (!OpenDevice(handle)) return false;
    // A folder opens read-only too; only files and block devices hold disk bytes.
    struct stat st {};
    if (::fstat(handle.os, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        CloseDevice(handle);
        return false;
    }
    {
        // The size is set before partition detection, as for disks. If the probe does not open, it
        // stays 0 and the image is still added.
        File probe;
        if (probe.open(path, File::Mode::ReadOnly)) record.size = probe.size();
    }
    DetectPartitions(record, list, handle);
    CloseDevice(handle);
    list.push_back(record);
    return true;
}

// The unit follows from the size in GB, with 1024 as the step: 51200 bytes give "50.0 KB",
// 52428800 give "50.0 MB", and 536870912 are already 0.5 of a GB and give "0.5 GB". Exactly 1024
// GB still prints in GB, since TB needs more than 1.
std::string FormatSize(int64_t bytes) {
    double k = static_cast<double>(bytes) / 1024.0;
    double m = k / 1024.0;
    double g = m / 1024.0;
    if (g < 0.0001) return fmt::format("{:.1f} KB", k);
    if (g > 0.0001 && g < 0.1) return fmt::format("{:.1f} MB", m);
    if (g / 1024.0 > 1.0) return fmt::format("{:.1f} TB", g / 1024.0);
    return fmt::format("{:.1f} GB", g);
}

std::string FormatTimestamp(int64_t seconds) {
    // Days to a civil date (proleptic Gregorian), also before 1970 and after 2106. Entry
    // times stay far inside the clamp.
    seconds = std::clamp<int64_t>(seconds, -(int64_t{1} << 45), int64_t{1} << 45);
    // Rounds down for negative times too, which keeps rest within 0..86399: -1 gives day -1 and
    // rest 86399, printed as "1969-12-31 23:59:59".
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    // Counts days from 1 March of year 0. With years starting in March the leap day comes last, so
    // the month formula needs no leap-year case.
    days += 719468;
    // One era is 400 years, or 146097 days; the adjustment makes the division round down for days
    // before year 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // calendar year. For 0 seconds, mp is 10 and the year count 1969, giving "1970-1-1 0:0:0",
    // without padding.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    return fmt::format("{}-{}-{} {}:{}:{}", year, month, day, rest / 3600, rest % 3600 / 60, rest % 60);
}

}  // namespace quendra
