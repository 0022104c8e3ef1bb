#include "fs/Save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <fmt/format.h>

#include "fs/SaveTarget.h"
#include "fs/DestinationNames.h"
#include "fs/Content.h"
#include "fs/FolderQueue.h"
#include "fs/MemorySink.h"
#include "platform/File.h"

namespace quendra {

std::atomic<uint64_t> g_savedBytes{0};

namespace {

constexpr uint8_t kLevelInfo = 0;
constexpr uint8_t kLevelWarning = 2;
constexpr uint8_t kLevelError = 3;

// Several threads save at once; the log, the progress window and the outcome see one call at a
// time, under this lock.
using Hold = std::lock_guard<std::mutex>;

// The save progress window, one call at a time. The window may wait for its own thread on
// every call, so a range that changes nothing (the same count again, no step since) is not
// sent: thousands of small files would otherwise each wait for it, one after the other.
class ProgressRelay {
public:
    ProgressRelay(SaveProgress* progress, std::mutex& lock) : m_progress(progress), m_lock(lock) {}
    void range(uint32_t count) {
        if (!m_progress) return;
        Hold hold(m_lock);
        if (m_ranged && count == m_range && !m_stepped) return;
        m_ranged = true;
        m_range = count;
        m_stepped = false;
        m_progress->range(count);
    }
    void step() {
        if (!m_progress) return;
        Hold hold(m_lock);
        m_stepped = true;
        m_progress->step();
    }
    void file(const std::string& path) {
        if (!m_progress) return;
        Hold hold(m_lock);
        m_progress->file(path);
    }
    void fileDone(uint64_t bytes) {
        if (!m_progress) return;
        Hold hold(m_lock);
        m_progress->fileDone(bytes);
    }

private:
    SaveProgress* m_progress;
    std::mutex& m_lock;
    bool m_ranged = false;
    bool m_stepped = false;
    uint32_t m_range = 0;
};

// Forwards the per-file progress range of the content readers to the save progress window.
class RangeForwarder final : public ReportTarget {
public:
    explicit RangeForwarder(ProgressRelay& relay) : m_relay(relay) {}
    void logRecord(const LogRecord&) override {}
    void progressRange(uint32_t count) override { m_relay.range(count); }
    void progressPos(uint32_t) override {}

private:
    ProgressRelay& m_relay;
};

// Counts the error records of a save on their way to the log.
class CountingLog final : public ReportTarget {
public:
    CountingLog(ReportTarget* inner, SaveOutcome& outcome, std::mutex& lock)
        : m_inner(inner), m_outcome(outcome), m_lock(lock) {}
    void logRecord(const LogRecord& r) override {
        Hold hold(m_lock);
        if (r.level == kLevelError) ++m_outcome.errors;
        if (m_inner) m_inner->logRecord(r);
    }
    void progressRange(uint32_t c) override {
        Hold hold(m_lock);
        if (m_inner) m_inner->progressRange(c);
    }
    void progressPos(uint32_t p) override {
        Hold hold(m_lock);
        if (m_inner) m_inner->progressPos(p);
    }
    void tellOperator(std::string_view t, std::string_view x) override {
        Hold hold(m_lock);
        if (m_inner) m_inner->tellOperator(t, x);
    }

private:
    ReportTarget* m_inner;
    SaveOutcome& m_outcome;
    std::mutex& m_lock;
};

class FileSink final : public ContentSink {
public:
    // watchZeros: find out whether every byte written is zero (deleted files, whose discarded
    // blocks read so). The save's progress grows as the content reaches further, up to size.
    FileSink(File& file, bool watchZeros, uint64_t size) : m_file(file), m_allZero(watchZeros), m_size(size) {}
    bool write(uint64_t offset, const uint8_t* data, size_t length) override {
        if (m_error != 0) return false;
        if (m_allZero) m_allZero = std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
        while (length > 0) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, kPieceBytes));
            uint32_t done = m_file.writeAt(data, n, offset);
            if (done > 0) {
                m_end = std::max(m_end, offset + done);
                const uint64_t reached = std::min(m_end, m_size);
                if (reached > m_counted) {
                    g_savedBytes.fetch_add(reached - m_counted, std::memory_order_relaxed);
                    m_counted = reached;
                }
            }
            if (done != n) {
                m_error = m_file.error() ? m_file.error() : EIO;
                return false;
            }
            data += n;
            offset += n;
            length -= n;
        }
        return true;
    }
    int error() const { return m_error; }
    // End of the furthest byte really written.
    uint64_t end() const { return m_end; }
    // Watched, and nothing but zeros came (holes and bytes never written are zeros too).
    bool allZero() const { return m_allZero; }
    // Bytes of the size the progress was given so far.
    uint64_t counted() const { return m_counted; }

private:
    File& m_file;
    int m_error = 0;
    uint64_t m_end = 0;
    bool m_allZero;
    uint64_t m_size;
    uint64_t m_counted = 0;
};

// The rest of an entry's size is done with once its file is (holes, lost pieces, a failure or
// a skip): the save's progress reaches its total, whatever was really written.
void Progressed(uint64_t size, uint64_t counted) {
    if (size > counted) g_savedBytes.fetch_add(size - counted, std::memory_order_relaxed);
}

// One file's content on its way to the save's log: its error records are counted, so the
// file they damaged can be named after them.
class FileLog final : public ReportTarget {
public:
    explicit FileLog(ReportTarget* inner) : m_inner(inner) {}
    void logRecord(const LogRecord& r) override {
        if (r.level == kLevelError) ++errors;
        if (m_inner) m_inner->logRecord(r);
    }
    void progressRange(uint32_t c) override {
        if (m_inner) m_inner->progressRange(c);
    }
    void progressPos(uint32_t p) override {
        if (m_inner) m_inner->progressPos(p);
    }
    void tellOperator(std::string_view t, std::string_view x) override {
        if (m_inner) m_inner->tellOperator(t, x);
    }
    unsigned errors = 0;

private:
    ReportTarget* m_inner;
};

// The name a file, folder or link is created under, and the entry's own name it came from.
struct TargetName {
    std::string name;
    std::string_view original;
    bool repaired = false;  // changed for what the destination cannot store
};

// A folder to save into: created, or an existing real folder (never a link to elsewhere).
bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The times are a courtesy to the operator; a destination that refuses them is no failure.
// Seconds are signed (dates before 1970); nanoseconds where the file system keeps them.
template <class E>
struct timespec TimesOf(const E& entry) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(entry.mtime);
    if constexpr (requires { entry.mtimeNs; }) t.tv_nsec = entry.mtimeNs;
    return t;
}

template <class E>
void SetFileTimes(int fd, const E& entry) {
    struct timespec times[2] = {TimesOf(entry), TimesOf(entry)};
    (void)::futimens(fd, times);
}

// Also for links: the link itself gets the times, never what it points at.
template <class E>
void SetPathTimes(const std::string& path, const E& entry) {
    struct timespec times[2] = {TimesOf(entry), TimesOf(entry)};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

template <class E>
bool IsSymlink(const E& entry) {
    if constexpr (requires { entry.symlink; }) return entry.symlink != 0;
    else return false;
}

// Link targets longer than this are no targets (the kernel's own limit is one page).
constexpr uint64_t kMaxLinkTarget = 4096;

template <class E>
constexpr bool kCarved = std::is_same_v<E, CarvedEntry>;

// Threads that save at once. File creation scales with threads as long as they work in
// different folders; past eight the gain is small and the machine is the operator's.
unsigned WritersFor(const SaveRequest& rq) {
    if (!rq.device || !rq.device->record || !ReadsFromThreads(*rq.device->record)) return 1;
    if (rq.writers != 0) return rq.writers;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultWriters);
}

// The folders above one being saved, to find a damaged tree that hangs a folder inside itself.
struct Above {
    const void* entry;
    std::shared_ptr<const Above> up;
};

class Saver {
public:
    explicit Saver(const SaveRequest& rq)
        : m_rq(rq),
          m_relay(rq.progress, m_lock),
          m_forwarder(m_relay),
          m_outcome(rq.outcome ? *rq.outcome : m_ownOutcome),
          m_counting(rq.analysis ? rq.analysis->log : nullptr, m_outcome, m_lock),
          m_ownGuard(rq.guard || !rq.device->record ? WriteGuard() : WriteGuard(*rq.device->record)),
          m_guard(rq.guard ? *rq.guard : m_ownGuard),
          m_destinationFs(DetectDestination(rq.destination.empty() ? "/" : rq.destination)),
          m_windowsNames(!(rq.options & kKeepDamagedNames) || m_destinationFs.rules == NameRules::Windows),
          m_queue(WritersFor(rq), [this] {
              SendLog(m_log, "error", "Save file: out of memory; a folder was not saved whole", kLevelError);
          }) {
        m_log = &m_counting;
        m_cc.device = rq.device;
        m_cc.analysis = rq.analysis;
        m_cc.log = m_log;
        m_cc.progress = &m_forwarder;
        ProgressRelay* relay = &m_relay;
        m_cc.step = [relay](uint64_t) { relay->step(); };
    }

    // Saves the entry and everything under it, then returns.
    template <class E>
    void save(E& entry) {
        saveChild(entry, m_rq.destination, nullptr);
        m_queue.drain();
    }

private:
    template <class E>
    void saveChild(E& entry, const std::string& destination, const std::shared_ptr<const Above>& above) {
        if (Cancelled()) return;
        // Only what the display shows is saved, at every level.
        if (entry.filterMark != m_rq.generation) return;
        TargetName target{m_windowsNames ? RepairWindowsName(entry.name) : entry.name, entry.name};
        target.repaired = target.name != entry.name;
        if (target.name.size() > kMaxNameBytes) {
            std::string shorter = ShortenName(target.name);
            // The cut may leave a dot or blank at the end.
            if (m_windowsNames) shorter = RepairWindowsName(shorter);
            SendLog(m_log, "warning",
                    fmt::format("Name too long, saved as: {}/{} ({})", destination, shorter, target.name), kLevelWarning);
            target.name = std::move(shorter);
        }
        const std::string& name = target.name;
        uint8_t kind = KindOf(entry);
        bool isFile = kCarved<E> ? kind == 4 : IsFileKind(kind);
        bool isDir = kCarved<E> ? kind == 3 : IsDirKind(kind);
        if (isFile && IsSymlink(entry) && !(m_rq.options & kSymlinksAsFiles)) {
            saveLink(entry, destination, target);
        } else if (isFile) {
            saveFile(entry, destination, target);
            // A deleted file whose blocks were partly taken again is saved as far as it goes,
            // but never without saying so.
            if constexpr (!kCarved<E>)
                if (ContentIncomplete(entry.recoveryNotes))
                    SendLog(m_log, "warning",
                            fmt::format("Incomplete content: {}/{} ({})", destination, name,
                                        DeletedNote(entry.source, entry.recoveryNotes)),
                            kLevelWarning);
        } else if (isDir) {
            std::string path = destination + "/" + name;
            if (!IsSafeName(name)) {
                LogOpenFailed(m_log, "error", path, kLevelError);
                return;
            }
            // A name taken by a file (a deleted file beside a folder of the same name, or an
            // earlier save) must not cost the folder and all under it: the folder is numbered.
            for (int k = 0; !MakeFolder(path); ++k) {
                const int error = errno;
                if (error != EEXIST && repairRefused(target, error)) {
                    path = destination + "/" + name;
                    k = -1;
                    continue;
                }
                if (error != EEXIST || k == INT32_MAX) {
                    LogOpenFailed(m_log, "error", path, kLevelError, error);
                    return;
                }
                path = destination + "/" + NumberedName(name, k);
            }
            if (target.repaired) logRepaired(path, target.original);
            // A damaged tree may hang a folder inside itself; never descend into it again.
            for (const Above* a = above.get(); a; a = a->up.get())
                if (a->entry == &entry) return;
            auto here = std::make_shared<const Above>(Above{&entry, above});
            m_queue.add(FolderKey(m_destinationFs, path), [this, &entry, path, here] { saveFolder(entry, path, here); });
        }
    }

    // What a folder holds, in the order of its entries; its subfolders are queued as they are
    // made. Its times are set last: every file and folder made in it changes them.
    template <class E>
    void saveFolder(E& entry, const std::string& path, const std::shared_ptr<const Above>& here) {
        for (auto& c : entry.children) {
            if (Cancelled()) break;
            if (E* child = ChildPointer(c)) saveChild(*child, path, here);
        }
        if constexpr (!kCarved<E>) SetPathTimes(path, entry);
    }

    void count(unsigned SaveOutcome::*field) {
        Hold hold(m_lock);
        ++(m_outcome.*field);
    }

    // The destination refused the name without having said so before (a FUSE driver): the
    // Windows family's form of it is tried, when that differs.
    bool repairRefused(TargetName& target, int error) {
        if (!RefusesName(error)) return false;
        std::string repaired = RepairWindowsName(target.name);
        if (repaired == target.name) return false;
        target.name = std::move(repaired);
        target.repaired = true;
        return true;
    }

    void logRepaired(const std::string& path, std::string_view original) {
        SendLog(m_log, "warning", fmt::format("Name repaired, saved as: {} ({})", path, original), kLevelWarning);
    }

    template <class E>
    void saveFile(E& entry, const std::string& destination, TargetName& name) {
        if constexpr (std::is_same_v<E, ReiserEntry>) {
            // Every first item (old copies included) gives its own file, numbered apart.
            bool any = false;
            for (const ReiserDataItem& item : entry.dataItems) {
                if (item.fileOffset != 1) continue;
                any = true;
                if (Cancelled()) return;
                writeFile(entry, destination, name, [&](const ContentContext& cc, ContentSink& sink) {
                    WriteReiserContent(cc, entry, item, sink);
                });
            }
            // Without a first item (an empty file, or one whose head is lost) the file still
            // exists: created at its size, zero where nothing was found.
            if (!any) writeFile(entry, destination, name, [](const ContentContext&, ContentSink&) {});
        } else {
            writeFile(entry, destination, name, [&](const ContentContext& cc, ContentSink& sink) {
                if constexpr (std::is_same_v<E, ExtEntry>) WriteExtContent(cc, entry, sink);
                if constexpr (std::is_same_v<E, XfsEntry>) WriteXfsContent(cc, entry, sink);
                if constexpr (std::is_same_v<E, BtrfsEntry>) WriteBtrfsContent(cc, entry, sink);
                if constexpr (kCarved<E>) WriteCarvedContent(cc, entry, sink);
            });
        }
    }

    template <class E, class Content>
    void writeFile(const E& entry, const std::string& destination, TargetName& name, Content&& content) {
        File file;
        std::string path;
        if (!createTarget(destination, name, file, path)) {
            if (!Cancelled()) Progressed(entry.size, 0);
            return;
        }
        m_relay.file(path);
        FileSink sink(file, WatchZeros(entry), entry.size);
        FileLog fileLog(m_log);
        ContentContext cc = m_cc;
        cc.log = &fileLog;
        int error = 0;
        try {
            content(cc, sink);
            m_relay.fileDone(sink.end());
            error = sink.error();
        } catch (const std::bad_alloc&) {
            // Memory ran out inside this file: it is not whole, and is handled as a failed write.
            error = ENOMEM;
        }
        // A stopped file is not whole, whatever its length would say.
        if (error == 0 && Cancelled()) return incomplete(file, path, destination, sink.end(), 0);
        Progressed(entry.size, sink.counted());
        // The length is the entry's size exactly: longer output is cut, holes and lost pieces
        // read as zeros. A new file that got exactly its size needs nothing.
        if (error == 0 && sink.end() != entry.size && !file.setLength(entry.size))
            error = file.error() ? file.error() : EIO;
        if (error == 0) {
            if constexpr (!kCarved<E>) SetFileTimes(file.fd(), entry);
            // Network and quota-limited file systems may report a failed write only here.
            if (file.close()) {
                count(&SaveOutcome::saved);
                if constexpr (!kCarved<E>)
                    if (entry.recoveryNotes & (kNoteEarlierVersion | kNoteInodeReused)) {
                        count(&SaveOutcome::versions);
                        if (entry.recoveryNotes & kNoteBlocksReused) count(&SaveOutcome::versionsPartly);
                    }
                afterWritten(entry, path, fileLog.errors, sink.allZero());
                return;
            }
            error = file.error() ? file.error() : EIO;
        }
        incomplete(file, path, destination, sink.end(), error);
    }

    // A deleted file is watched for zeros; a live one holds what its allocated blocks hold,
    // zeros or not.
    template <class E>
    static bool WatchZeros(const E& entry) {
        if constexpr (kCarved<E>) return false;
        else
            return IsDeletedKind(entry.kind) && entry.size > 0 &&
                   !(entry.recoveryNotes & (kNoteBlocksReused | kNoteNameOnly));
    }

    // What the operator must hear about a file that was written: the read failures above were
    // its own, or it came back as nothing but zeros.
    template <class E>
    void afterWritten(const E& entry, const std::string& path, unsigned readErrors, bool allZero) {
        if (readErrors != 0) {
            SendLog(m_log, "warning",
                    fmt::format("Damaged content: {} ({} failed reads above; those bytes are zeros)", path, readErrors),
                    kLevelWarning);
            return;
        }
        if constexpr (!kCarved<E>) {
            if (!allZero || !WatchZeros(entry)) return;
            SendLog(m_log, "warning",
                    fmt::format("No recovered data: {} ({})", path,
                                DeletedNote(entry.source, entry.recoveryNotes | kNoteReadAsZeros)),
                    kLevelWarning);
            count(&SaveOutcome::noData);
        }
    }

    // A file not saved whole: removed, or kept with what was really written under a name that
    // says so. error 0: the save was stopped.
    void incomplete(File& file, const std::string& path, const std::string& destination, uint64_t written,
                    int error) {
        // The name the file really got (numbered or shortened), not the entry's.
        const std::string name = path.substr(path.rfind('/') + 1);
        SaveOutcome::Incomplete record{path, {}, written, error != 0};
        if (error != 0) count(&SaveOutcome::failed);
        if (m_rq.keepPartial && file.isOpen()) (void)file.setLength(written);
        file.close();
        if (m_rq.keepPartial) {
            for (int k = -1; k < 1000 && record.keptAs.empty(); ++k) {
                std::string candidate =
                    destination + "/" + (k < 0 ? name + ".partial" : NumberedName(name + ".partial", k));
                // Never replace a file that is already there.
                if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
                    record.keptAs = candidate;
                else if (errno != EEXIST)
                    break;
            }
        }
        bool removed = false;
        if (record.keptAs.empty()) removed = ::unlink(path.c_str()) == 0;
        if (error != 0) {
            std::string fate = !record.keptAs.empty()
                                   ? fmt::format("{} bytes kept as {}", written, record.keptAs)
                                   : removed ? std::string("removed") : std::string("could not be removed");
            SendLog(m_log, "error", fmt::format("Write file failed: {} ({}); {}", path, SystemErrorText(error), fate),
                    kLevelError);
        } else if (record.keptAs.empty() && !removed) {
            SendLog(m_log, "error", fmt::format("Remove interrupted file failed: {} ({})", path, SystemErrorText(errno)),
                    kLevelError);
        }
        Hold hold(m_lock);
        m_outcome.incomplete.push_back(std::move(record));
    }

    // A symbolic link is made as a link with its target as stored; it is never followed, and
    // an existing name is skipped or numbered as for files.
    template <class E>
    void saveLink(E& entry, const std::string& destination, TargetName& target) {
        const std::string& name = target.name;
        std::string path = destination + "/" + name;
        if (!IsSafeName(name)) {
            LogOpenFailed(m_log, "error", path, kLevelError);
            Progressed(entry.size, 0);
            count(&SaveOutcome::failed);
            return;
        }
        MemorySink sink(std::min<uint64_t>(entry.size, kMaxLinkTarget));
        WriteEntryContent(m_cc, EntryRef(&entry), sink);
        std::string linkTarget(sink.bytes().begin(), sink.bytes().end());
        linkTarget.resize(std::min<uint64_t>(entry.size, kMaxLinkTarget), '\0');
        if (linkTarget.empty() || linkTarget.find('\0') != std::string::npos) {
            // Not a target a link can hold: keep the bytes as a file instead.
            saveFile(entry, destination, target);
            return;
        }
        const bool skip = (m_rq.options & kSkipSameName) != 0;
        for (int k = 0; k < INT32_MAX; ++k) {
            if (::symlink(linkTarget.c_str(), path.c_str()) == 0) {
                if constexpr (!kCarved<E>) SetPathTimes(path, entry);
                if (target.repaired) logRepaired(path, target.original);
                Progressed(entry.size, 0);
                count(&SaveOutcome::saved);
                return;
            }
            const int error = errno;
            if (error == EPERM || error == ENOSYS || error == EOPNOTSUPP) {
                // FAT and exFAT hold no links: the target is kept as a file, not lost.
                SendLog(m_log, "warning",
                        fmt::format("Links not supported here, saved as a file holding the target: {}", path),
                        kLevelWarning);
                saveFile(entry, destination, target);
                return;
            }
            if (error != EEXIST && repairRefused(target, error)) {
                path = destination + "/" + name;
                k = -1;
                continue;
            }
            if (error != EEXIST) break;
            if (skip) {
                SendLog(m_log, "Save File", fmt::format("Skip file: {} already exists", path), kLevelInfo);
                Progressed(entry.size, 0);
                count(&SaveOutcome::skipped);
                return;
            }
            path = destination + "/" + NumberedName(name, k);
        }
        SendLog(m_log, "error", fmt::format("Write file failed: {} ({})", path, SystemErrorText(errno)), kLevelError);
        Progressed(entry.size, 0);
        count(&SaveOutcome::failed);
    }

    bool createTarget(const std::string& destination, TargetName& target, File& file, std::string& path) {
        const std::string& name = target.name;
        path = destination + "/" + name;
        if (!IsSafeName(name)) {
            LogOpenFailed(m_log, "error", path, kLevelError);
            count(&SaveOutcome::failed);
            return false;
        }
        const bool skip = (m_rq.options & kSkipSameName) != 0;
        for (int k = 0;; ++k) {
            // Creating the file is the test for the name (it never replaces anything, links
            // included); most names are free, so no look before.
            WriteVerdict verdict;
            if (m_guard.open(path, File::Mode::CreateNew, file, &verdict)) {
                if (target.repaired) logRepaired(path, target.original);
                return true;
            }
            if (verdict.refused()) {
                SendLog(m_log, "error", SaveRefusalText(verdict), kLevelError);
                count(&SaveOutcome::failed);
                return false;
            }
            if (file.error() != EEXIST && repairRefused(target, file.error())) {
                path = destination + "/" + name;
                k = -1;
                continue;
            }
            if (file.error() != EEXIST) break;
            if (skip) {
                // The operator asked for this: a skip, not a failure.
                SendLog(m_log, "Save File", fmt::format("Skip file: {} already exists", path), kLevelInfo);
                count(&SaveOutcome::skipped);
                return false;
            }
            if (k == INT32_MAX) break;
            path = destination + "/" + NumberedName(name, k);
        }
        LogOpenFailed(m_log, "error", path, kLevelError, file.error());
        count(&SaveOutcome::failed);
        return false;
    }

    const SaveRequest& m_rq;
    std::mutex m_lock;
    ProgressRelay m_relay;
    RangeForwarder m_forwarder;
    SaveOutcome m_ownOutcome;
    SaveOutcome& m_outcome;
    CountingLog m_counting;
    WriteGuard m_ownGuard;
    const WriteGuard& m_guard;
    DestinationFs m_destinationFs;
    bool m_windowsNames;  // every name in the Windows family's form
    ReportTarget* m_log = nullptr;
    ContentContext m_cc;
    FolderQueue m_queue;
};

template <class E>
bool Holds(FsKind kind) {
    switch (kind) {
        case FsKind::Ext: return std::is_same_v<E, ExtEntry>;
        case FsKind::Reiser: return std::is_same_v<E, ReiserEntry>;
        case FsKind::Xfs: return std::is_same_v<E, XfsEntry>;
        case FsKind::Carved: return std::is_same_v<E, CarvedEntry>;
        case FsKind::Btrfs: return std::is_same_v<E, BtrfsEntry>;
        case FsKind::None: return false;
    }
    return false;
}

}  // namespace

void SaveEntry(const SaveRequest& request, const EntryRef& entry) {
    if (!request.analysis || !request.analysis->partition || !request.device) return;
    FsKind kind = FsKindOf(request.analysis->partition->fileSystem);
    Saver saver(request);
    std::visit(
        [&](auto* p) {
            using E = std::remove_pointer_t<decltype(p)>;
            if (p && Holds<E>(kind)) saver.save(*p);
        },
        entry);
}

void WriteEntryContent(const ContentContext& cc, const EntryRef& entry, ContentSink& sink) {
    if (!cc.analysis || !cc.analysis->partition) return;
    FsKind kind = FsKindOf(cc.analysis->partition->fileSystem);
    std::visit(
        [&](auto* p) {
            using E = std::remove_pointer_t<decltype(p)>;
            if (!p || !Holds<E>(kind)) return;
            if constexpr (std::is_same_v<E, ExtEntry>) WriteExtContent(cc, *p, sink);
            if constexpr (std::is_same_v<E, XfsEntry>) WriteXfsContent(cc, *p, sink);
            if constexpr (std::is_same_v<E, BtrfsEntry>) WriteBtrfsContent(cc, *p, sink);
            if constexpr (std::is_same_v<E, CarvedEntry>) WriteCarvedContent(cc, *p, sink);
            if constexpr (std::is_same_v<E, ReiserEntry>) {
                for (const ReiserDataItem& item : p->dataItems)
                    if (item.fileOffset == 1) {
                        WriteReiserContent(cc, *p, item, sink);
                        break;
                    }
            }
        },
        entry);
}

std::vector<uint8_t> LoadForViewing(const AnalysisContext& ctx, const EntryRef& entry) {
    if (!ctx.device || !ctx.partition || IsNull(entry)) return {};
    DeviceHandle handle(ctx.device);
    if (!OpenDevice(handle)) {
        LogOpenFailed(ctx.log, "error", ctx.device->displayName.empty() ? ctx.device->path : ctx.device->displayName,
                      kLevelError, DeviceOpenError(*ctx.device));
        return {};
    }
    MemorySink sink(std::min<uint64_t>(EntrySize(entry), kViewingCap));
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &ctx;
    cc.log = ctx.log;
    cc.progress = ctx.progress;
    WriteEntryContent(cc, entry, sink);
    CloseDevice(handle);
    return std::move(sink.bytes());
}

std::string SaveClosingText(std::string_view partitionName, const SaveOutcome& outcome, bool cancelled) {
    std::string text = cancelled ? fmt::format("Save file: {} is canceled", partitionName)
                       : outcome.errors == 0 ? fmt::format("Save file: {} completed", partitionName)
                                             : fmt::format("Save file: {} completed with {} errors", partitionName,
                                                           outcome.errors);
    if (cancelled && outcome.errors != 0) text += fmt::format(" ({} errors)", outcome.errors);
    if (outcome.noData != 0) text += fmt::format("; {} files hold no recovered data (read as zeros)", outcome.noData);
    if (outcome.versions != 0)
        text += fmt::format("; {} earlier versions saved, {} of them partly (blocks in use again are zeros)",
                            outcome.versions, outcome.versionsPartly);
    std::vector<std::string> removed, kept;
    for (const auto& f : outcome.incomplete) {
        if (f.keptAs.empty()) removed.push_back(f.path);
        else kept.push_back(fmt::format("{} ({} bytes)", f.keptAs, f.written));
    }
    if (!removed.empty()) text += fmt::format("; not saved whole, removed: {}", fmt::join(removed, ", "));
    if (!kept.empty()) text += fmt::format("; not saved whole, kept: {}", fmt::join(kept, ", "));
    return text;
}

void LogSaveClosing(ReportTarget* log, std::string_view partitionName, const SaveOutcome& outcome, bool cancelled) {
    SendLog(log, "Save File", SaveClosingText(partitionName, outcome, cancelled), kLevelInfo);
}

bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string ShortenName(std::string_view name) {
    if (name.size() <= kMaxNameBytes) return std::string(name);
    // An extension is what follows the last dot, when it is short enough to keep.
    std::string_view ext;
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 32) ext = name.substr(dot);
    size_t room = kMaxNameBytes - ext.size();
    // Cut at a character boundary: never inside a UTF-8 sequence.
    while (room > 0 && (static_cast<unsigned char>(name[room]) & 0xC0) == 0x80) --room;
    return std::string(name.substr(0, room)) + std::string(ext);
}

std::string NumberedName(std::string_view name, int k) {
    std::string suffix = fmt::format("#{}", k);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}


}  // namespace quendra
