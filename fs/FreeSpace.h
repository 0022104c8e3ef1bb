#pragma once
// Free-space extraction: the unallocated blocks of an Ext2/3/4, ReiserFS or XFS partition
// written into one file, as the file system's own allocation structures describe them (block
// bitmaps, the XFS by-block-number free-space trees). Packed puts the free blocks one after the
// other; KeepLayout puts each at its offset from the partition start and leaves holes where
// space is in use, so the file has the file system's size and is sparse.
#include <cstdint>
#include <string>

#include "core/Job.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/WriteGuard.h"

namespace quendra {

enum class FreeSpaceMode : uint8_t { Packed = 0, KeepLayout = 1 };

// True for the file systems whose free space can be extracted (their engine has a walk).
bool HasFreeSpaceMap(const std::string& fileSystem);

// The walks of the engines' rows (fs/Engines.h), over the state of one extraction.
struct FreeSpaceWalk;
bool ExtFreeSpace(FreeSpaceWalk& walk);
bool ReiserFreeSpace(FreeSpaceWalk& walk);
bool XfsFreeSpace(FreeSpaceWalk& walk);

struct FreeSpaceResult {
    bool ok = true;             // false: the device or the output did not open, or a write failed
    uint64_t freeBytes = 0;     // bytes the allocation structures call free, up to the end of the device
    uint64_t unreadBytes = 0;   // of those, bytes that could not be read (zeros or holes)
};

// Does nothing for other file systems. Failures are logged (title "error", level 3). The output
// is opened through the device's write guard; allowSameDevice lets it onto the source's disk. A
// KeepLayout output that was stopped or failed is renamed NAME.partial (logged), ending at
// its last written byte, so it cannot pass for the whole layout.
FreeSpaceResult ExtractFreeSpace(ReportTarget* log, ReportTarget* progress, DeviceRecord& device,
                                 const PartitionRecord& partition, const std::string& path, FreeSpaceMode mode,
                                 bool allowSameDevice = false);

// The refusal record for an output the guard refused ("Extract free space: ..."), or empty.
std::string FreeSpaceRefusalText(const WriteVerdict& verdict);

class FreeSpaceJob final : public Job {
public:
    // allowSameDevice: write the output even onto a disk that holds the source (where it can
    // overwrite the very free space it extracts).
    FreeSpaceJob(DeviceRecord& device, PartitionRecord partition, std::string path, FreeSpaceMode mode,
                 bool allowSameDevice = false);
    bool run(JobContext& ctx) override;

private:
    DeviceRecord& m_device;
    PartitionRecord m_partition;
    std::string m_path;
    FreeSpaceMode m_mode;
    bool m_allowSameDevice;
};

}  // namespace quendra
