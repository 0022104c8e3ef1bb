#include "cli/ScanCli.h"

#include "cli/PartitionSession.h"

namespace quendra::cli {

namespace {

// The scan reports map cells; on the command line each cell moves the bar.
class ScanBar final : public ReportTarget {
public:
    explicit ScanBar(CliTarget& target) : m_target(target) {}
    void logRecord(const LogRecord& record) override { m_target.logRecord(record); }
    // The job's own range and position are dropped, since they would compete with the cell count
    // that scanMap puts on the same bar.
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view title, std::string_view text) override { m_target.tellOperator(title, text); }
    void scanMap(uint32_t kind, uint64_t value) override {
        if (kind == kScanMapExpected) {
            // The engine's expected count leaves out the first and last cells.
            m_target.progressRange(static_cast<uint32_t>(value + 2));
            m_cells = 0;
        } else {
            // Any other kind counts as one finished cell, whatever its value. With an expected
            // count of 10 the range is 12, and the twelfth cell fills the bar.
            m_target.progressPos(++m_cells);
        }
    }

private:
    CliTarget& m_target;
    uint32_t m_cells = 0;
};

}  // namespace


bool ScanParametersFromArgs(const Args& args, ScanParameters& parameters, std::string& error) {
    parameters = ScanParameters{};
    if (args.value("carve") && args.flag("carve-all")) return error = "give --carve or --carve-all, not both", false;
    if (args.flag("carve-all")) {
        parameters.fileTypes = FileTypeSelection::All();
        parameters.flags |= kScanCarveByType;
    } else if (auto list = args.value("carve")) {
        std::string bad;
        if (!ParseFileTypeList(*list, parameters.fileTypes, bad)) return error = "--carve: unknown file type '" + bad + "'", false;
        parameters.flags |= kScanCarveByType;
    }
    if (args.flag("exact")) {
        if (!(parameters.flags & kScanCarveByType)) return error = "--exact goes with --carve or --carve-all", false;
        parameters.fileTypes.exactEnds = true;
    }
    if (auto path = args.value("save-scan")) {
        if (path->empty()) return error = "--save-scan needs a file name", false;
        parameters.savePath = *path;
        parameters.flags |= kScanSaveScanInfo;
        parameters.allowSameDevice = args.flag("allow-same-device");
    }
    return true;
}

CliScanResult RunCliScan(DeviceRecord& device, size_t index, const ScanParameters& parameters, CliTarget& target) {
    // Taken by value because removing the earlier copy may change device.partitions, and a
    // reference into it could then dangle. The index is not checked here, so it must be below the
    // number of partitions.
    const PartitionRecord selected = device.partitions[index];
    RemoveEarlierScanCopy(device, selected, parameters.flags);
    ScanBar bar(target);
    target.setLabel("Scan");
    PartitionScanJob job(device, selected, parameters);
    JobResult r = RunCommandJob(job, bar);
    target.finishBar();
    CliScanResult out;
    out.ok = r.ok;
    out.cancelled = r.cancelled;
    out.errors = r.errors;
    out.found = job.found();
    out.copyIndex = job.copyIndex();
    return out;
}

}  // namespace quendra::cli
