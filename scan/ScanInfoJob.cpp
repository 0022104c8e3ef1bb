/*
 * Runs the saving and opening of a scan-information file as jobs, each returning what the file
 * function it calls returns. The jobs hold the device by reference, so the record has to outlive
 * them. Opening changes that device directly or, when publish is set, fills a private copy and
 * moves its results to the callback.
 */
#include "scan/ScanInfoJob.h"

#include "devices/Device.h"

namespace quendra {

namespace {
const std::string& NameOf(const DeviceRecord& d) { return d.displayName.empty() ? d.path : d.displayName; }
}  // namespace

SaveScanInfoJob::SaveScanInfoJob(const DeviceRecord& device, std::string path, bool allowSameDevice)
    : Job({"Save scan information", "Save scan information: " + NameOf(device) + ",please wait...", "",
           "Save scan information: " + NameOf(device) + " completed"}),
      m_device(device),
      m_path(std::move(path)),
      m_allowSameDevice(allowSameDevice) {}

bool SaveScanInfoJob::run(JobContext& ctx) {
    return SaveScanInformation(m_device, m_path, ctx.log, std::nullopt, m_allowSameDevice);
}

OpenScanInfoJob::OpenScanInfoJob(DeviceRecord& device, std::string path, ClearFirst clear)
    : Job({"Open scan information", "Open scan information: " + NameOf(device) + ",please wait...", "",
           "Open scan information: " + NameOf(device) + " completed"}),
      m_device(device),
      m_path(std::move(path)),
      m_clear(clear) {}

bool OpenScanInfoJob::run(JobContext& ctx) {
    if (!publish) {
        if (m_clear == ClearFirst::Yes) ClearScanResults(m_device);
        return OpenScanInformation(m_device, m_path, ctx.log, &m_result);
    }
    // What the reader looks at: the path, the names, the sector size and the containers.
    DeviceRecord work;
    work.path = m_device.path;
    work.displayName = m_device.displayName;
    work.kind = m_device.kind;
    work.sectorSize = m_device.sectorSize;
    // Needed when nothing is cleared: the file is merged into these, so keys and partitions
    // already present are recognised.
    work.scan = m_device.scan;
    work.partitions = m_device.partitions;
    if (m_clear == ClearFirst::Yes) ClearScanResults(work);
    bool ok = OpenScanInformation(work, m_path, ctx.log, &m_result);
    // Called even when ok is false, because a partial load keeps the items read before it stopped.
    publish(std::move(work.scan), std::move(work.partitions));
    return ok;
}

}  // namespace quendra
