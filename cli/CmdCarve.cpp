/*
 * Searches a device, or one partition of it, for files by type, then lists the hits as JSON, saves
 * them to a folder, or does both. Options are checked before the device is opened, and the
 * destination before the search starts. The carve job leaves its hits in the device record along
 * with a partition record for the searched range; the listing and the save both work from these.
 * Log records pass through a counting wrapper, so an error logged on the way makes the exit status
 * 1 even when the jobs report success.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "cli/CliTarget.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/Json.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "cli/Output.h"
#include "devices/Device.h"
#include "devices/WriteGuard.h"
#include "fs/AnalysePartition.h"
#include "fs/EntryTree.h"
#include "fs/Save.h"
#include "fs/SaveJob.h"
#include "fs/SaveTarget.h"
#include "scan/Carve.h"
#include "scan/CarveEnds.h"
#include "scan/CarveJob.h"

namespace quendra::cli {

namespace {

constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);

// Counts error records so the exit status tells a clean run from one with failures.
class CountingTarget final : public ReportTarget {
public:
    // Only borrows the inner target, which must outlive this one. The overrides pass their calls
    // on unchanged, so counting does not alter what the operator sees.
    explicit CountingTarget(CliTarget& inner) : m_inner(inner) {}
    void logRecord(const LogRecord& r) override {
        if (r.level == kError) ++errors;
        m_inner.logRecord(r);
    }
    void progressRange(uint32_t c) override { m_inner.progressRange(c); }
    void progressPos(uint32_t p) override { m_inner.progressPos(p); }
    void tellOperator(std::string_view t, std::string_view x) override { m_inner.tellOperator(t, x); }
    unsigned errors = 0;

private:
    CliTarget& m_inner;
};

}  // namespace

int CmdCarve(int argc, char** argv) {
    // The type list is built from kFileTypeNames by a lambda called on the spot, so the help text
    // follows the table. The comma is added only once names holds something, so the list does not
    // start with one.
    const std::string usage = fmt::format(
        "usage: quendra carve {} [-p INDEX] [--types JPG,PNG,...|--all] [--json] [--out DIR [--allow-same-device]] "
        "[--exact]\n"
        "types: {}\n",
        kDeviceUsage, [] {
            std::string names;
            for (auto n : kFileTypeNames) names.append(names.empty() ? "" : ",").append(n);
            return names;
        }());
    std::set<std::string> values = {"p", "types", "out"};
    values.insert(DeviceValueOptions().begin(), DeviceValueOptions().end());
    std::set<std::string> known = values;
    known.insert({"json", "all", "exact", "allow-same-device"});
    Args args(argc, argv, 2, values);
    auto unknown = args.unknown(known);
    // Both kinds of mistake are reported together, each unknown name on its own line, ahead of a
    // single usage text.
    if (!args.ok() || !unknown.empty()) {
        for (const auto& u : unknown) std::fprintf(stderr, "quendra carve: unknown option '%s'\n", u.c_str());
        if (!args.ok()) std::fprintf(stderr, "quendra carve: %s\n", args.error().c_str());
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    auto usageError = [&](const std::string& text) {
        std::fprintf(stderr, "quendra carve: %s\n%s", text.c_str(), usage.c_str());
        return 2;
    };
    // All types are the default, so --all alone changes nothing; it is looked at only to refuse it
    // next to --types.
    FileTypeSelection selection = FileTypeSelection::All();
    if (auto types = args.value("types")) {
        if (args.flag("all")) return usageError("give either --types or --all");
        std::string bad;
        if (!ParseFileTypeList(*types, selection, bad)) return usageError("unknown type '" + bad + "'");
        if (!selection.any()) return usageError("--types names no type");
    }
    selection.exactEnds = args.flag("exact");
    std::optional<uint64_t> index;
    // Only the form of the number can be checked here; its range has to wait until the device's
    // partitions are known.
    if (auto p = args.value("p")) {
        uint64_t i = 0;
        if (!ParseNumber(*p, NumberKind::Index, i)) return usageError("-p " + *p + ": expected a partition index");
        index = i;
    }

    CliTarget target;
    CountingTarget counting(target);
    DeviceRegistry devices;
    DeviceId id = 0;
    size_t used = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, used, &counting);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    DeviceRecord& device = *devices.device(id);
    if (args.positional().size() > used) return usageError("unexpected argument '" + args.positional()[used] + "'");
    // Indexes count from 0: with two partitions, 0 and 1 pass and 2 is refused. The element access
    // further down relies on this.
    if (index && *index >= device.partitions.size())
        return usageError(fmt::format("-p {}: the device has {} partition(s)", *index, device.partitions.size()));
    // Carved files are written through the device's guard; a folder on the device itself is
    // refused before the carving, not after the operator waited for it.
    const WriteGuard guard(device, args.flag("allow-same-device"));
    if (auto out = args.value("out")) {
        if (WriteVerdict v = guard.checkFolder(*out); v.refused()) {
            SendLog(&counting, "error",
                    SaveRefusalText(v) + (v.sameDeviceOnly() ? "; give --allow-same-device to save there anyway" : ""),
                    kError);
            return 1;
        }
    }

    InstallCancelHandler();
    AnalysisContext ctx;
    ctx.saveProgress = &counting;
    const PartitionRecord* selected = index ? &device.partitions[*index] : nullptr;
    target.setLabel("Carve");
    CarveJob job(device, selected, selection);
    // finishBar wipes the bar from its line; a later progress call can draw it again.
    job.onCarved = [&] { target.finishBar(); };
    JobResult result = RunCommandJob(job, counting);
    // The carve job was given the device directly, but StatedSizes and BuildCarvedTree get it
    // through ctx, so these fields must be set before either is called.
    ctx.log = &counting;
    ctx.progress = &counting;
    ctx.device = &device;
    // The pseudo partition this run appended (none when the device could not be read).
    PartitionRecord* pseudo = nullptr;
    // The last record is taken only if its origin code is Carving; otherwise an ordinary partition
    // could be listed and saved as the searched range.
    if (result.ok && !device.partitions.empty() &&
        device.partitions.back().originCode == static_cast<uint8_t>(OriginCode::Carving))
        pseudo = &device.partitions.back();
    if (!pseudo) return 1;
    const uint64_t start = pseudo->start, end = pseudo->start + pseudo->size;

    // Printed before the save, so the listing is out even if the destination turns out unusable.
    // It is also printed after a cancel, provided the job still reported ok.
    if (args.flag("json")) {
        // "size" is what each header states; without exact ends the hit's size is that, except
        // where it was cut at the end of the range.
        std::map<int64_t, uint64_t> stated;
        if (selection.exactEnds) {
            stated = StatedSizes(ctx, device.scan.carvingHits);
        } else {
            // Only the cut hits are looked up again. One whose header states 5000 bytes but was
            // cut to 3000 has a hit.size of 3000; its entry in stated makes "size" 5000 below,
            // while hits without an entry fall back to hit.size.
            std::map<int64_t, CarvingHit> cut;
            for (const auto& [off, hit] : device.scan.carvingHits)
                if (hit.truncated) cut.emplace(off, hit);
            if (!cut.empty()) stated = StatedSizes(ctx, cut);
        }
        JsonWriter json;
        json.beginObject().key("range").beginObject().field("start", start).field("size", pseudo->size).endObject();
        json.key("hits").beginArray();
        const auto& hits = device.scan.carvingHits;
        for (auto it = hits.begin(); it != hits.end(); ++it) {
            const auto off = static_cast<uint64_t>(it->first);
            const CarvedSpan span = CarvedHitSpan(device, it, end);
            auto s = stated.find(it->first);
            json.beginObject()
                .field("offset", off)
                .field("type", std::string(FileTypeName(it->second.typeCode)))
                .field("size", s != stated.end() ? s->second : it->second.size)
                .field("length", span.length)
                .key("truncated")
                .boolean(span.truncated)
                .key("damaged")
                .boolean(it->second.damaged)
                .endObject();
        }
        json.endArray().endObject();
        Print(json.text() + "\n");
    }

    // Starts true so that a run without --out is not taken for a failed save.
    bool saved = true;
    if (auto out = args.value("out"); out && !Cancelled()) {
        // "/mnt/out//" becomes "/mnt/out". The length test keeps a bare "/" from turning empty
        // before the directory calls have used it.
        std::string destination = *out;
        while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
        std::error_code ec;
        // A folder that already exists is fine, so is_directory decides and not this call's
        // result. ENOTDIR is logged when no error code was set.
        std::filesystem::create_directories(destination, ec);
        if (!std::filesystem::is_directory(destination)) {
            LogOpenFailed(&counting, "error", destination, kError, ec ? ec.value() : ENOTDIR);
            return 1;
        }
        // The root loses its slash like other paths, but only now that the directory calls are
        // done with it.
        if (destination == "/") destination.clear();
        // BuildCarvedTree is handed nothing but ctx, so the partition has to be in place first,
        // and the tree has to be built before TopLevelEntries collects from it.
        ctx.partition = pseudo;
        BuildCarvedTree(ctx);
        // The save's own job: its closing record says stopped, or counts the failed writes.
        SaveJobRequest request;
        request.entries = TopLevelEntries(ctx, FsKind::Carved);
        request.options = kKeepDamagedNames;  // the names are our own
        request.destination = destination;
        request.generation = 0;
        request.allowSameDevice = args.flag("allow-same-device");
        // request is moved into the job and must not be used after this line.
        SaveJob save(ctx, device, *pseudo, std::move(request));
        saved = RunCommandJob(save, counting).succeeded();
    }
    return result.succeeded() && saved && counting.errors == 0 ? 0 : 1;
}

}  // namespace quendra::cli
