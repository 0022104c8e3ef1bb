/*
 * Turns a command's arguments into an analysed partition that the command can then work on.
 * PartitionSession::open checks the filter, source and code page options first, opens the device,
 * picks the partition, scans it on request, runs the analysis and applies the filter last. It
 * leaves the result in the session's members, such as device, partition, kind and ctx; resolve
 * reads them, so it belongs after an open that returned 0. The free functions parse dates and
 * option lists without touching a session.
 */
#include "cli/PartitionSession.h"

#include <csignal>
#include <cstdio>
#include <fmt/format.h>

#include "cli/DeviceOptions.h"
#include "cli/Errors.h"
#include "cli/Numbers.h"
#include "cli/QuickScanCli.h"
#include "cli/ScanCli.h"
#include "cli/ScanInfoOptions.h"
#include "fs/AnalyseJob.h"
#include "cli/Signals.h"
#include "fs/AnalysisOptions.h"
#include "platform/CodePage.h"

namespace quendra::cli {

namespace {

constexpr uint8_t kError = static_cast<uint8_t>(LogLevel::Error);

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the very end.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here, and (153 * month + 2) / 5 gives the days before a month: 0 for March,
    // 31 for April, 61 for May. Adding -3 to the unsigned m wraps round and comes out as m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make one 400-year era, and 719468 is the distance from 0000-03-01 to 1970-01-01.
    // For 2000-03-01, era is 5 and doe is 0: 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool LeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; ParseDate tests the month first, and its || stops
// before this call when the month is out of range.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<Args> ParsePartitionArgs(int argc, char** argv, const char* /*command*/, const OptionList& options,
                                       const std::string& usage) {
    Args args(argc, argv, 2, options);
    std::vector<std::string> unknown = args.unknown();
    if (args.ok() && unknown.empty()) return args;
    // Unknown options win over a parse error when there are both. Either way a usage helper has
    // been called before the empty result returns.
    if (!unknown.empty()) UsageUnknown(unknown, usage);
    else UsageError(args.error(), usage);
    return std::nullopt;
}

bool ParseDate(const std::string& text, bool endOfDay, uint64_t& seconds) {
    if (text.find('-') == std::string::npos) return ParseNumber(text, NumberKind::Count, seconds);
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The number of converted items tells the forms apart: 3 is a bare date, 7 a date with a time.
    // 2024-05-01T12:30 stops at 6 and 2024-05-01x at 4, so both are refused.
    int n = std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u", &y, &mo, &d, &tail, &h, &mi, &s);
    bool dateOnly = n == 3;
    if (!(dateOnly || (n == 7 && (tail == 'T' || tail == ' ')))) return false;
    // Refusing years before 1970 keeps the day count from being negative when it is cast to
    // unsigned below.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return false;
    int64_t days = DaysFromCivil(y, mo, d);
    seconds = static_cast<uint64_t>(days) * 86400 + h * 3600 + mi * 60 + s;
    // A bare --to covers its whole day: 1970-01-02 gives 86400 + 86399 = 172799, the last second
    // of that day.
    if (dateOnly && endOfDay) seconds += 86399;
    return true;
}

bool SourcesFromArgs(const Args& args, AnalysisOptions& options, std::string& error) {
    for (const std::string& list : args.values("no-source")) {
        size_t at = 0;
        // The <= gives the position after a trailing comma its own pass, with an empty name. For
        // "inode,slack" the passes start at 0 and 6; then at becomes 12, past the length of 11,
        // and the loop ends.
        while (at <= list.size()) {
            size_t comma = std::min(list.find(',', at), list.size());
            std::string name = list.substr(at, comma - at);
            DeletedSource source;
            if (!ParseDeletedSource(name, source))
                return error = "--no-source " + list + ": '" + name + "' is not one of inode, journal, leftover-extents, slack, older-generation",
                       false;
            options |= SourceOffBit(source);
            at = comma + 1;
        }
    }
    return true;
}

bool FilterFromArgs(const Args& args, FilterSettings& settings, uint32_t& generation, std::string& error) {
    settings = FilterSettings{};
    generation = 0;
    bool deleted = args.flag("deleted"), normal = args.flag("normal");
    // Records whether a filter option was typed. It is taken before deleted and normal both
    // default to true below, so a command without filter options keeps generation 0 and open skips
    // the FilterJob.
    bool any = deleted || normal;
    if (auto v = args.value("min-size")) {
        if (!args.number("min-size", settings.minimumSize)) return error = "--min-size " + *v + ": expected bytes or N[KMGT]", false;
        any = true;
    }
    if (auto v = args.value("max-size")) {
        if (!args.number("max-size", settings.maximumSize)) return error = "--max-size " + *v + ": expected bytes or N[KMGT]", false;
        any = true;
    }
    settings.dateTo = ~uint64_t{0};
    if (auto v = args.value("from")) {
        if (!ParseDate(*v, false, settings.dateFrom))
            return error = "--from " + *v + ": expected seconds, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS", false;
        any = true;
    }
    if (auto v = args.value("to")) {
        if (!ParseDate(*v, true, settings.dateTo))
            return error = "--to " + *v + ": expected seconds, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS", false;
        any = true;
    }
    int searches = 0;
    const std::pair<const char*, SearchMode> modes[] = {
        {"ext", SearchMode::Extension}, {"name", SearchMode::ExactName}, {"name-contains", SearchMode::FuzzyName}};
    for (const auto& [option, mode] : modes) {
        if (auto v = args.value(option)) {
            settings.searchMode = static_cast<uint8_t>(mode);
            settings.searchText = *v;
            ++searches;
        }
    }
    if (searches > 1) return error = "give at most one of --ext, --name and --name-contains", false;
    // A filter that can show nothing is a mistake in the command, not an empty result.
    if (settings.minimumSize > settings.maximumSize)
        return error = fmt::format("--min-size {} is above --max-size {}", *args.value("min-size"),
                                   *args.value("max-size")),
               false;
    // Entry times are 32-bit seconds: a --to beyond them is no bound, a --from beyond them
    // would hide everything.
    constexpr uint64_t kLastTime = 0xFFFFFFFFull;
    if (settings.dateTo > kLastTime) settings.dateTo = kLastTime;
    if (settings.dateFrom > kLastTime)
        return error = "--from " + *args.value("from") + ": after the last time an entry can carry (2106-02-07)", false;
    // Without --to, dateTo equals kLastTime here and dateFrom has just passed that limit, so the
    // test can only hit when --to was given and its value can be read for the message.
    if (settings.dateFrom > settings.dateTo)
        return error = fmt::format("--from {} is after --to {}", *args.value("from"), *args.value("to")), false;
    any = any || searches > 0;
    // Neither kind named: both are shown, as the panel starts.
    if (!deleted && !normal) deleted = normal = true;
    settings.flags = static_cast<uint8_t>((settings.flags & ~(kFilterDeleted | kFilterNormal)) |
                                          (deleted ? kFilterDeleted : 0) | (normal ? kFilterNormal : 0));
    if (any) generation = 1;
    return true;
}

PartitionSession::PartitionSession() = default;
PartitionSession::~PartitionSession() = default;

// Returns 0 when the session is ready, 2 for a usage error, 1 for a failed or cancelled step, and
// otherwise the status of DeviceFromArgs or of one of the two hooks.
int PartitionSession::open(const Args& args, const char* /*command*/, std::size_t& positionalUsed) {
    auto usage = [&](const std::string& text) {
        LogUsageError(&target, text);
        return 2;
    };
    std::string error;
    if (!FilterFromArgs(args, filter, generation, error)) return usage(error);
    AnalysisOptions sourcesOff = 0;
    if (!SourcesFromArgs(args, sourcesOff, error)) return usage(error);
    if (auto cp = args.value("ansi-codepage")) {
        if (!SetAnsiCodePage(*cp)) return usage("--ansi-codepage " + *cp + ": not a code page iconv knows");
        SetCodePageForced(true);  // every name through the code page, UTF-8 or not
    }
    auto index = args.value("p");
    // With one --region and no -p the command works on that region.
    const bool oneRegion = args.values("region").size() == 1;
    if (!index && !oneRegion) return usage("-p INDEX is required (see quendra partitions)");
    uint64_t i = 0;
    if (index && !args.number("p", i)) return usage("-p " + *index + ": expected a partition index");

    DeviceId id = 0;
    DeviceStatus status = DeviceFromArgs(args, devices, id, positionalUsed, &target);
    if (status != DeviceStatus::Ok) return static_cast<int>(status);
    device = devices.device(id);
    // Fixed before the quick scan, whose finds follow the table's partitions; after it, the last
    // entry could be a find instead of the region.
    if (!index) i = device->partitions.size() - 1;  // the region, added last
    if (checkArguments)
        if (int st = checkArguments(positionalUsed); st != 0) return st;
    // -p indexes the list as the scan leaves it: the finds follow the table's partitions.
    if (args.flag(kQuickScanFlag) && !QuickScanOption(*device, target)) return 1;
    // Checked only now because -p may name a find: with 2 partitions and 3 finds, 4 is valid and 5
    // is not.
    if (i >= device->partitions.size())
        return usage(fmt::format("-p {}: the device has {} partition(s)", i, device->partitions.size()));
    partition = &device->partitions[i];
    kind = FsKindOf(partition->fileSystem);

    if (args.flag("scan")) {
        // Scan first, then work on the scanned copy: the one-line recovery of a partition
        // whose metadata tree is broken.
        ScanParameters parameters;
        if (!ScanParametersFromArgs(args, parameters, error)) return usage(error);
        if (kind == FsKind::None || kind == FsKind::Carved || kind == FsKind::Btrfs) {
            SendLog(&target, "warning", "The file system is not correct", static_cast<uint8_t>(LogLevel::Warning));
            return 1;
        }
        // Asked before the scan starts, so a refused file does not cost the time of a whole scan.
        if (!SaveScanTargetAllowed(args, *device, target)) return 1;
        InstallCancelHandler();
        CliScanResult run = RunCliScan(*device, static_cast<size_t>(i), parameters, target);
        // A cancelled scan still made its copy, but the command was stopped.
        if (!run.ok || run.cancelled) return 1;
        partition = &device->partitions[run.copyIndex];
    } else if (args.value("carve") || args.value("save-scan") || args.flag("carve-all") || args.flag("exact")) {
        return usage("--carve, --carve-all, --exact and --save-scan go with --scan");
    }

    ctx.log = &target;
    ctx.progress = &target;
    ctx.saveProgress = &target;
    ctx.device = device;
    ctx.partition = partition;
    ctx.options = MakeAnalysisOptions(args.flag("repair"), args.flag("utf8")) | sourcesOff;

    // The command's last chance to stop before the analysis. ctx is already filled, and a nonzero
    // result becomes the status that open returns.
    if (beforeAnalysis)
        if (int status = beforeAnalysis(); status != 0) return status;
    InstallCancelHandler();
    target.setLabel("Analyse");
    // As in the window: the analysis shows everything, then the filter is applied on top.
    AnalyseJob analyse(ctx, *device, *partition);
    analyse.onAnalysed = [this] { target.finishBar(); };
    if (!RunCommandJob(analyse, target).ok) return 1;
    if (generation != 0) {
        FilterJob marking(ctx, *device, *partition, filter, generation);
        RunCommandJob(marking, target);
    }
    return 0;
}

// Without paths, the top-level entries are returned. A path that is not found is logged and clears
// ok, but the loop goes on, so one run reports each bad path and still returns the entries it
// found, in the order given.
std::vector<EntryRef> PartitionSession::resolve(const std::vector<std::string>& paths, bool& ok) {
    ok = true;
    if (paths.empty()) return TopLevelEntries(ctx, kind);
    std::vector<EntryRef> out;
    for (const auto& path : paths) {
        EntryRef ref = FindEntryByPath(ctx, kind, path);
        if (IsNull(ref)) {
            LogOwnError(&target, fmt::format("{}: no such entry", path));
            ok = false;
        } else {
            out.push_back(ref);
        }
    }
    return out;
}

const char* KindName(uint8_t kind) {
    switch (kind) {
        case 1: return "DeletedDir";
        case 2: return "DeletedFile";
        case 3: return "Dir";
        case 4: return "File";
        default: return "Other";
    }
}

void InstallCancelHandler() { InstallSignalHandlers(); }

}  // namespace quendra::cli
