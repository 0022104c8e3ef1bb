#pragma once
// A backup copies a byte range of a device (or an image file opened as one) raw into a file or
// onto another device, in 2 MiB chunks. The source is read through ReadDevice only, so it is
// never opened for writing. What cannot be read is written as zeros, so the copy keeps its
// size and layout; a destination that cannot take the bytes ends the backup as a failure.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Job.h"
#include "core/Report.h"
#include "devices/DeviceRecord.h"
#include "devices/WriteGuard.h"

namespace quendra {

struct BackupRequest {
    uint64_t sourceStart = 0;       // bytes on the source
    uint64_t destinationStart = 0;  // bytes on the destination
    uint64_t size = 0;              // bytes to copy
    std::string sourceName;         // shown in the records
    std::string destinationName;    // path of the destination file or device
    uint8_t newFile = 1;            // 1: create (or truncate) the destination file; 0: open an existing one
};

// The guard of a backup: what source reads, and the devices of open analyses (guarded).
WriteGuard BackupGuard(const DeviceRecord& source, const std::vector<const DeviceRecord*>& guarded,
                       bool allowSameDevice);

// Why the request must not run, or empty: no destination, a range past the end of the source,
// or a destination the guard refuses (the source itself at any range, a member of it, a device
// over or under it, a file in a file system mounted from it unless allowSameDevice). guarded
// are the devices of open analyses besides the source; none of them is written either.
std::string BackupRefusal(const DeviceRecord& source, const BackupRequest& request,
                          const std::vector<const DeviceRecord*>& guarded, bool allowSameDevice);

// The copy. False when the source or destination does not open or a write fails (logged);
// unreadable ranges are logged with their positions and counted in a closing record.
// The destination is opened through guard (the source's own guard when none is given).
bool CreateBackup(ReportTarget* log, ReportTarget* progress, DeviceRecord& source, const BackupRequest& request,
                  const WriteGuard* guard = nullptr);

class BackupJob final : public Job {
public:
    BackupJob(DeviceRecord& source, BackupRequest request, std::vector<const DeviceRecord*> guarded = {},
              bool allowSameDevice = false);
    // The refusal checks, then the copy.
    bool run(JobContext& ctx) override;

private:
    DeviceRecord& m_source;
    BackupRequest m_request;
    std::vector<const DeviceRecord*> m_guarded;
    bool m_allowSameDevice;
};

}  // namespace quendra
