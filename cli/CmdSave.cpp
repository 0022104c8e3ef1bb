/*
 * Saves chosen entries of one partition into a folder and shows the work as a single progress bar.
 * The arguments are checked first, then the session opens the partition, with a hook that can
 * refuse the destination, and turns the paths into entries. Those entries go into a request for a
 * SaveJob, which reports back through a progress object and two callbacks. The byte counter
 * g_savedBytes drives the bar, while the progress object keeps its own sum of finished files for
 * the JSON result.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "cli/CliTarget.h"
#include "cli/Errors.h"
#include "cli/Commands.h"
#include "cli/SaveJson.h"
#include "cli/Output.h"
#include "cli/Signals.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "core/RateMeter.h"
#include "fs/SaveJob.h"
#include "fs/SaveTarget.h"

namespace quendra::cli {

namespace {

// The whole save as one bar, bytes done of the total, labelled with the remaining time.
class BarProgress final : public SaveProgress {
public:
    explicit BarProgress(CliTarget& target) : m_target(target) {}
    void start(uint64_t total) {
        m_total = total;
        // The rate starts from the counter's present value, so bytes already counted are not taken
        // for speed.
        m_rate.start(now(), g_savedBytes.load(std::memory_order_relaxed));
        m_target.setLabel("Save");
        m_target.progressRange(kScale);
    }
    // Ignored because start() has already given the bar its fixed range of kScale steps for the
    // whole save.
    void range(uint32_t) override {}
    void step() override { update(); }
    // Adds to the sum that written() reports. The bar does not use it, since update() reads
    // g_savedBytes.
    void fileDone(uint64_t bytes) override {
        m_written.fetch_add(bytes, std::memory_order_relaxed);
        update();
    }
    uint64_t written() const { return m_written.load(); }

private:
    static uint64_t now() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void update() {
        // Nothing is drawn before start() has set the total, and an empty save never reaches the
        // division below.
        if (m_total == 0) return;
        // Capped at the total, so the bar cannot run past its end if more bytes are counted than
        // were announced.
        const uint64_t done = std::min(g_savedBytes.load(std::memory_order_relaxed), m_total);
        // Steps come per block and per file; the label is redone four times a second, the bar
        // throttles itself.
        const uint64_t t = now();
        // Times are in milliseconds of a steady clock: after a label at 10000 the next comes at
        // 10250 or later.
        if (t >= m_labelled + 250) {
            m_labelled = t;
            m_rate.sample(t, done);
            if (auto ms = m_rate.remainingMs(m_total)) m_target.setLabel("Save " + FormatRemaining(*ms));
        }
        // Scaled to thousandths, multiplying first to keep the fraction: 1000 of 4000 bytes gives
        // position 250.
        m_target.progressPos(static_cast<uint32_t>(done * kScale / m_total));
    }

    static constexpr uint32_t kScale = 1000;
    CliTarget& m_target;
    uint64_t m_total = 0;
    RateMeter m_rate;
    uint64_t m_labelled = 0;
    std::atomic<uint64_t> m_written{0};  // bytes of every file written, whole or not
};

// More threads than this only wait on one another in the kernel.
constexpr unsigned kMaxWriters = 64;

}  // namespace

int CmdSave(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra save {} {} --out DIR [--skip-same-name] [--repair-names] [--symlinks-as-files] "
                    "[--keep-partial] [--allow-same-device] [--writers N] [--json] [PATH...]\n",
                    kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(argc, argv, "save", kSaveOptions, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    auto out = args.value("out");
    if (!out || out->empty()) {
        return UsageError("--out DIR is required", usage);
    }
    // 0 stands for "not given" and goes into the request as such, which is why a typed 0 is
    // refused below.
    unsigned writers = 0;
    if (auto w = args.value("writers")) {
        uint64_t n = 0;
        if (!args.number("writers", n) || n == 0 || n > kMaxWriters) {
            std::fprintf(stderr, "%s--writers %s: expected a number from 1 to %u\n%s", UsagePrefix().c_str(), w->c_str(),
                         kMaxWriters, usage.c_str());
            return 2;
        }
        writers = static_cast<unsigned>(n);
    }
    PartitionSession s;
    // Refused before the analysis: the operator should not wait to learn it.
    s.beforeAnalysis = [&]() -> int {
        // The hook must be set before s.open(), and reads s.device, so it can run only once the
        // session has its device. Returning 0 lets the work go on.
        const WriteVerdict v = WriteGuard(*s.device, args.flag("allow-same-device")).checkFolder(*out);
        if (!v.refused()) return 0;
        SendLog(&s.target, "error",
                SaveRefusalText(v) + (v.sameDeviceOnly() ? "; give --allow-same-device to save there anyway" : ""),
                static_cast<uint8_t>(LogLevel::Error));
        return 1;
    };
    size_t used = 0;
    if (int status = s.open(args, "save", used); status != 0) return status;
    // The first used positionals belong to the device, and what follows them are entry paths.
    std::vector<std::string> paths(args.positional().begin() + static_cast<std::ptrdiff_t>(used),
                                   args.positional().end());
    bool allFound = true;
    // A path that is not found clears allFound. The entries that were found are still saved, but
    // the exit status becomes 1.
    std::vector<EntryRef> entries = s.resolve(paths, allFound);

    std::string destination = *out;
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    std::error_code ec;
    // Its error does not end the command by itself. The directory test below decides, and ec only
    // supplies the reason, with ENOTDIR when there is none.
    std::filesystem::create_directories(destination, ec);
    if (!std::filesystem::is_directory(destination)) {
        LogOpenFailed(&s.target, "error", destination, static_cast<uint8_t>(LogLevel::Error),
                      ec ? ec.value() : ENOTDIR);
        return 1;
    }
    // With "/" emptied, appending "/" and a name gives "/name" and not "//name". This has to
    // follow the directory test, which an empty path would fail.
    if (destination == "/") destination.clear();  // names are appended after a "/"

    // The dialog starts on "同名-重命名" and "损坏名称-跳过".
    SaveOptions options = kKeepDamagedNames;
    if (args.flag("skip-same-name")) options |= kSkipSameName;
    // Keeping damaged names is the default bit, so this option clears a bit where the others set
    // one.
    if (args.flag("repair-names")) options &= static_cast<SaveOptions>(~kKeepDamagedNames);
    if (args.flag("symlinks-as-files")) options |= kSymlinksAsFiles;

    BarProgress progress(s.target);
    SaveJobRequest request;
    request.entries = std::move(entries);
    request.options = options;
    request.destination = destination;
    request.generation = s.generation;
    // The job works through this pointer, so progress is declared before save and outlives it.
    request.progress = &progress;
    request.keepPartial = args.flag("keep-partial");
    request.writers = writers;
    request.allowSameDevice = args.flag("allow-same-device");
    SaveJob save(s.ctx, *s.device, *s.partition, std::move(request));
    // Both callbacks must be in place before the job runs. Without the total from this one the bar
    // would stay still.
    save.onTotal = [&progress](uint64_t total) { progress.start(total); };
    save.onEnd = [&s] { s.target.finishBar(); };
    JobResult result = RunCommandJob(save, s.target);
    if (args.flag("json")) {
        JsonWriter json;
        WriteSaveOutcomeJson(json, save.outcome(), progress.written(), Cancelled());
        Print(json.text() + "\n");
    }
    return allFound && result.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
