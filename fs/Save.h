#pragma once
// Saving entries to a destination folder, and loading one entry's content for the viewers.
// Destinations are never overwritten: files are created exclusively, an existing name is
// either skipped or numbered, and no name from the disk can leave the chosen folder.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Device.h"
#include "devices/WriteGuard.h"
#include "fs/Content.h"
#include "fs/EntryRef.h"

namespace quendra {

// Options chosen in the save dialog.
using SaveOptions = uint8_t;
inline constexpr SaveOptions kSkipSameName = 0x01;      // "同名-跳过"; clear: numbered names
// "损坏名称-跳过": names as they are where the destination stores them, repaired (logged) where it
// cannot (FAT, exFAT, NTFS; RepairWindowsName); clear: repaired so on every destination.
inline constexpr SaveOptions kKeepDamagedNames = 0x02;
inline constexpr SaveOptions kSymlinksAsFiles = 0x04;   // symbolic links saved as files holding the target
// Longest name a Linux file system takes, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

inline constexpr uint32_t kSaveStepMessage = 302;         // one full piece saved
inline constexpr uint64_t kViewingCap = 0x1F400000;      // 500 MiB loaded at most for the viewers

// The save progress window: a range for each file and one step per full piece.
class SaveProgress {
public:
    virtual ~SaveProgress() = default;
    virtual void range(uint32_t count) = 0;  // WM_PROGRESS_RANGE of the file being saved
    virtual void step() = 0;                 // message 302
    virtual void file(const std::string& /*path*/) {}  // a file is being written to path
    virtual void fileDone(uint64_t /*bytes*/) {}        // ... and ended with this many bytes written
};

// Bytes of the running save done so far, to compare with its total (the selection's file
// sizes): content as it is written, and the rest of a file's size once it is done with
// (holes, skipped or failed files). The progress windows read it.
extern std::atomic<uint64_t> g_savedBytes;

// What a save met, gathered over every SaveEntry call that shares it.
struct SaveOutcome {
    unsigned saved = 0;    // files and links written whole
    unsigned failed = 0;   // files and links not created, or not written whole for a failure
    unsigned errors = 0;   // error records: files or folders not created, failed writes, unread pieces
    unsigned skipped = 0;  // files skipped because the name existed (kSkipSameName)
    unsigned noData = 0;   // deleted files saved whole that read as nothing but zeros (discarded blocks)
    unsigned versions = 0;        // earlier versions and files of reused inodes saved
    unsigned versionsPartly = 0;  // of them, with blocks that hold other files now (saved as zeros)
    // Files not saved whole (stopped or failed): removed, or kept under a ".partial" name.
    struct Incomplete {
        std::string path;      // where the file was being written
        std::string keptAs;    // the ".partial" file, empty when removed
        uint64_t written = 0;  // bytes really written
        bool failed = false;   // a write failed; otherwise the save was stopped
    };
    std::vector<Incomplete> incomplete;
};

struct SaveRequest {
    DeviceHandle* device = nullptr;             // open for reading
    const AnalysisContext* analysis = nullptr;  // partition (file system, geometry), log target
    SaveOptions options = 0;
    std::string destination;                    // folder, without a trailing "/"
    uint32_t generation = 0;                    // the filter generation the display shows
    SaveProgress* progress = nullptr;
    // A file that was stopped or failed is kept with the bytes really written, renamed to
    // NAME.partial so it cannot pass for a whole file; otherwise it is removed.
    bool keepPartial = false;
    SaveOutcome* outcome = nullptr;             // optional
    // Threads saving folders side by side; 0: one per core, at most kDefaultWriters. A device
    // that cannot be read from several threads is saved by one.
    unsigned writers = 0;
    // Every file is created through this guard; without one, the device's own guard (which
    // also refuses the file systems mounted from it).
    const WriteGuard* guard = nullptr;
};
inline constexpr unsigned kDefaultWriters = 8;

// The record that ends a save: "Save file: %s completed" when everything was saved; the cancel
// text when it was stopped; "completed with N errors" after failures; the deleted files that
// read as nothing but zeros are counted and the files not saved whole named in it. Level 0,
// title "Save File".
std::string SaveClosingText(std::string_view partitionName, const SaveOutcome& outcome, bool cancelled);
void LogSaveClosing(ReportTarget* log, std::string_view partitionName, const SaveOutcome& outcome, bool cancelled);

// Saves one entry (a folder with its selected subtree, or a file) into request.destination,
// by the partition's file system. Failures are logged and the save goes on. Folders are saved
// on several threads (request.writers); the log and the progress get one call at a time, and
// the entries of one folder are saved in their order, so names are numbered as by one thread.
void SaveEntry(const SaveRequest& request, const EntryRef& entry);

// Opens the context's device, reads at most kViewingCap bytes of the entry's content and
// closes the device. Empty when the device cannot be opened (logged).
std::vector<uint8_t> LoadForViewing(const AnalysisContext& ctx, const EntryRef& entry);

// The content of one file entry by the partition's file system (ReiserFS: from its first
// first item), as saving and the viewers read it.
void WriteEntryContent(const ContentContext& cc, const EntryRef& entry, ContentSink& sink);

// A name that can be created inside a folder: not empty, not "." or "..", no "/" or NUL.
bool IsSafeName(std::string_view name);
// A name of at most kMaxNameBytes bytes: the stem is cut at a character boundary and the
// extension kept. Shorter names come back unchanged.
std::string ShortenName(std::string_view name);
// The k-th numbered candidate for an existing name: photo.jpg -> photo#k.jpg, README -> README#k.
std::string NumberedName(std::string_view name, int k);

// Shown until the rate of a save is known (core/RateMeter.h gives the remaining time).
inline constexpr const char* kCalculatingRemainingTime = "Calculating the remaining time,please wait...";

}  // namespace quendra
