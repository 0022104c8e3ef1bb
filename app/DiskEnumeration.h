#pragma once
#include <QString>

#include <string>
#include <vector>

#include "core/Report.h"
#include "devices/DeviceRecord.h"

namespace quendra::app {

// The machine's disks for the device window (run on the splash thread). Disks that refuse to
// open for lack of rights are named in a warning that says how to start with the rights.
void EnumerateMachineDisks(DeviceList& list, ReportTarget* log);

// The warning's text for the disks denied; empty when none was. As root no rights are missing:
// the system itself (a container, a security policy) keeps the disks closed.
QString DiskRightsWarning(const std::vector<std::string>& denied, bool root);

}  // namespace quendra::app
