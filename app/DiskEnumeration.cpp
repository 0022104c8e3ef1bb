#include "app/DiskEnumeration.h"

#include "devices/Discovery.h"

namespace quendra::app {

void EnumerateMachineDisks(DeviceList& list, ReportTarget* log) { EnumerateDisks(list, log); }

}  // namespace quendra::app
