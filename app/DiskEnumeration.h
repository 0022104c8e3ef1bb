#pragma once
#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra::app {

// The machine's disks for the device window (run on the splash thread).
void EnumerateMachineDisks(DeviceList& list, ReportTarget* log);

}  // namespace quendra::app
