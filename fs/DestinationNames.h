#pragma once
// Names on the destination of a save. A Linux file system takes every byte but "/" and NUL; the
// Windows family (FAT, exFAT, NTFS: the usual USB stick) refuses more, and some of its drivers
// say so only by failing the create. What the destination cannot store is repaired, nothing else.
#include <cstdint>
#include <string>
#include <string_view>

namespace quendra {

enum class NameRules : uint8_t {
    Linux,    // names as they are
    Windows,  // RepairWindowsName
};

struct DestinationFs {
    NameRules rules = NameRules::Linux;
    // "Photos" and "photos" are one name there (FAT, exFAT).
    bool caseInsensitive = false;
    std::string type;  // "vfat", "exfat", "ntfs" for the Windows family; else the mount table's type
};

// The file system by what the kernel says: the statfs type, the mount table's type (a FUSE mount
// may name its file system as a subtype, "fuseblk.exfat"), and for a FUSE mount that does not,
// the first sector of its source (a FUSE driver names no file system the kernel could report).
DestinationFs ClassifyDestination(uint64_t statfsType, std::string_view mountType, std::string_view firstSector);
// The same for the file system holding folder; Linux rules when nothing can be found out.
DestinationFs DetectDestination(const std::string& folder);

// The name as the Windows family stores it: control characters and / \ : * ? " < > | each become
// "#", so do trailing dots and blanks (the family drops them) and bytes that are no UTF-8; a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension) gets "#"
// after it: con.txt -> con#.txt. A name it can store comes back unchanged, so do "." and "..".
std::string RepairWindowsName(std::string_view name);

// Errors by which a create refuses a name the destination cannot store, where nothing told
// beforehand: EINVAL (ntfs-3g with windows_names), EILSEQ (no UTF-8), ENOENT (exfat-fuse).
bool RefusesName(int error);

// The key under which a destination folder's work is queued: on a case-insensitive destination
// "Photos" and "photos" are one folder and must be saved into one at a time, in order.
std::string FolderKey(const DestinationFs& fs, std::string_view path);

}  // namespace quendra
