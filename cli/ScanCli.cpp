#include "cli/ScanCli.h"

#include "cli/PartitionSession.h"

namespace quendra::cli {

namespace {

// The scan reports map cells; on the command line each cell moves the bar.
class ScanBar final : public ReportTarget {
public:
    explicit ScanBar(CliTarget& target) : m_target(target) {}
    void logRecord(const LogRecord& record) override {
        if (record.level == static_cast<uint8_t>(LogLevel::Error)) ++errors;
        m_target.logRecord(record);
    }
    void progressRange(uint32_t) override {}
    void progressPos(uint32_t) override {}
    void tellOperator(std::string_view title, std::string_view text) override { m_target.tellOperator(title, text); }
    void scanMap(uint32_t kind, uint64_t value) override {
        if (kind == kScanMapExpected) {
            // The engine's expected count leaves out the first and last cells.
            m_target.progressRange(static_cast<uint32_t>(value + 2));
            m_cells = 0;
        } else {
            m_target.progressPos(++m_cells);
        }
    }

    unsigned errors = 0;

private:
    CliTarget& m_target;
    uint32_t m_cells = 0;
};

}  // namespace

std::set<std::string> ScanValueOptions() { return {"carve", "save-scan"}; }
std::set<std::string> ScanFlags() { return {"carve-all"}; }

bool ScanParametersFromArgs(const Args& args, ScanParameters& parameters, std::string& error) {
    parameters = ScanParameters{};
    if (args.value("carve") || args.flag("carve-all")) {
        error = "carving during the scan is not available in this build";
        return false;
    }
    if (auto path = args.value("save-scan")) {
        if (path->empty()) return error = "--save-scan needs a file name", false;
        parameters.savePath = *path;
        parameters.flags |= kScanSaveScanInfo;
    }
    return true;
}

PartitionScanRun RunCliScan(DeviceRecord& device, size_t index, const ScanParameters& parameters, CliTarget& target,
                            unsigned& errors) {
    PartitionRecord selected = device.partitions[index];
    RemoveEarlierScanCopy(device, selected, parameters.flags);
    // The selected record may itself have been the earlier copy; the scan then works on the
    // record as it was, and its new copy takes the old one's place.
    const bool stillListed = index < device.partitions.size() && device.partitions[index] == selected;
    ScanBar bar(target);
    AnalysisContext ctx;
    ctx.log = &bar;
    ctx.progress = &bar;
    ctx.device = &device;
    ctx.partition = stillListed ? &device.partitions[index] : &selected;
    target.setLabel("Scan");
    PartitionScanRun run = RunPartitionScan(ctx, parameters);
    target.finishBar();
    errors = bar.errors;
    return run;
}

}  // namespace quendra::cli
