#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "cli/Commands.h"
#include "cli/Numbers.h"
#include "cli/PartitionSession.h"
#include "fs/SaveJob.h"
#include "fs/SaveTarget.h"

namespace quendra::cli {

namespace {

// The whole save as one bar, bytes saved of the total, labelled with the remaining time.
class BarProgress final : public SaveProgress {
public:
    explicit BarProgress(CliTarget& target) : m_target(target) {}
    void start(uint64_t total) {
        m_total = total;
        m_start = std::chrono::steady_clock::now();
        m_target.setLabel("Save");
        m_target.progressRange(kScale);
    }
    void range(uint32_t) override {}
    void step() override {
        if (m_total == 0) return;
        uint64_t saved = g_savedBytes.load(std::memory_order_relaxed);
        // Steps come per block; the label is redone now and then, the bar throttles itself.
        if (++m_steps % 256 == 1) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
            m_target.setLabel("Save " + FormatRemainingTime(m_total, saved, static_cast<uint64_t>(elapsed.count())));
        }
        m_target.progressPos(static_cast<uint32_t>(std::min<uint64_t>(saved, m_total) * kScale / m_total));
    }

private:
    static constexpr uint32_t kScale = 1000;
    CliTarget& m_target;
    uint64_t m_total = 0;
    std::chrono::steady_clock::time_point m_start;
    uint64_t m_steps = 0;
};

// More threads than this only wait on one another in the kernel.
constexpr unsigned kMaxWriters = 64;

}  // namespace

int CmdSave(int argc, char** argv) {
    const std::string usage =
        fmt::format("usage: quendra save {} {} --out DIR [--skip-same-name] [--repair-names] [--symlinks-as-files] "
                    "[--keep-partial] [--allow-same-device] [--writers N] [PATH...]\n",
                    kDeviceUsage, kPartitionUsage);
    std::optional<Args> parsed = ParsePartitionArgs(
        argc, argv, "save", {"skip-same-name", "repair-names", "symlinks-as-files", "keep-partial", "allow-same-device"},
        {"out", "writers"}, usage);
    if (!parsed) return 2;
    const Args& args = *parsed;
    auto out = args.value("out");
    if (!out || out->empty()) {
        std::fprintf(stderr, "quendra save: --out DIR is required\n%s", usage.c_str());
        return 2;
    }
    unsigned writers = 0;
    if (auto w = args.value("writers")) {
        uint64_t n = 0;
        if (!ParseNumber(*w, NumberKind::Count, n) || n == 0 || n > kMaxWriters) {
            std::fprintf(stderr, "quendra save: --writers %s: expected a number from 1 to %u\n%s", w->c_str(),
                         kMaxWriters, usage.c_str());
            return 2;
        }
        writers = static_cast<unsigned>(n);
    }
    PartitionSession s;
    // Refused before the analysis: the operator should not wait to learn it.
    s.beforeAnalysis = [&]() -> int {
        const WriteVerdict v = WriteGuard(*s.device, args.flag("allow-same-device")).checkFolder(*out);
        if (!v.refused()) return 0;
        SendLog(&s.target, "error",
                SaveRefusalText(v) + (v.sameDeviceOnly() ? "; give --allow-same-device to save there anyway" : ""),
                static_cast<uint8_t>(LogLevel::Error));
        return 1;
    };
    size_t used = 0;
    if (int status = s.open(args, "save", used); status != 0) return status;
    std::vector<std::string> paths(args.positional().begin() + static_cast<std::ptrdiff_t>(used),
                                   args.positional().end());
    bool allFound = true;
    std::vector<EntryRef> entries = s.resolve(paths, allFound);

    std::string destination = *out;
    while (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (!std::filesystem::is_directory(destination)) {
        LogOpenFailed(&s.target, "error", destination, static_cast<uint8_t>(LogLevel::Error),
                      ec ? ec.value() : ENOTDIR);
        return 1;
    }
    if (destination == "/") destination.clear();  // names are appended after a "/"

    // The dialog starts on "同名-重命名" and "损坏名称-跳过".
    SaveOptions options = kKeepDamagedNames;
    if (args.flag("skip-same-name")) options |= kSkipSameName;
    if (args.flag("repair-names")) options &= static_cast<SaveOptions>(~kKeepDamagedNames);
    if (args.flag("symlinks-as-files")) options |= kSymlinksAsFiles;

    BarProgress progress(s.target);
    SaveJobRequest request;
    request.entries = std::move(entries);
    request.options = options;
    request.destination = destination;
    request.generation = s.generation;
    request.progress = &progress;
    request.keepPartial = args.flag("keep-partial");
    request.writers = writers;
    request.allowSameDevice = args.flag("allow-same-device");
    SaveJob save(s.ctx, *s.device, *s.partition, std::move(request));
    save.onTotal = [&progress](uint64_t total) { progress.start(total); };
    save.onEnd = [&s] { s.target.finishBar(); };
    JobResult result = RunCommandJob(save, s.target);
    return allFound && result.succeeded() ? 0 : 1;
}

}  // namespace quendra::cli
