#pragma once
// Saving chosen entries of an analysed partition into a folder: open the device, the total
// size for the progress, each entry in order with Save Entry, close. The window clears each
// saved item's check mark from onSaved; the command line draws its bar from onTotal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Job.h"
#include "fs/EntryRef.h"
#include "fs/Save.h"

namespace quendra {

struct SaveJobRequest {
    std::vector<EntryRef> entries;  // in the order chosen
    SaveOptions options = 0;
    std::string destination;        // folder, without a trailing "/"
    uint32_t generation = 0;        // the filter generation the display shows
    SaveProgress* progress = nullptr;
    bool keepPartial = false;       // a file not saved whole is kept as NAME.partial, else removed
    unsigned writers = 0;           // threads saving folders side by side; 0: by the machine
    bool allowSameDevice = false;   // files may land in a file system of the source's own disk
};

class SaveJob final : public Job {
public:
    SaveJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition, SaveJobRequest request);
    bool run(JobContext& ctx) override;

    // Called on the running thread.
    std::function<void(uint64_t totalBytes)> onTotal;  // before the first entry
    std::function<void(size_t index)> onSaved;         // entry index saved (not after a cancel)
    std::function<void()> onEnd;                       // last step, also when the device failed to open

    // Errors, skips and the files not saved whole, once run has returned.
    const SaveOutcome& outcome() const { return m_outcome; }

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    PartitionRecord& m_partition;
    SaveJobRequest m_request;
    SaveOutcome m_outcome;
};

}  // namespace quendra

namespace quendra {

// Loading one entry's content for the hex viewer or the preview (no records).
class ViewLoadJob final : public Job {
public:
    ViewLoadJob(AnalysisContext& analysis, DeviceRecord& device, PartitionRecord& partition, EntryRef entry)
        : Job({}), m_analysis(analysis), m_device(device), m_partition(partition), m_entry(entry) {}
    bool run(JobContext& ctx) override;
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    PartitionRecord& m_partition;
    EntryRef m_entry;
    std::vector<uint8_t> m_bytes;
};

}  // namespace quendra

namespace quendra {

class ContentSink;

// Writing one file entry's content into a sink (quendra cat; no records). Fails when the
// device cannot be opened (logged); the sink's own failures are the caller's to report.
class ContentJob final : public Job {
public:
    ContentJob(AnalysisContext& analysis, DeviceRecord& device, EntryRef entry, ContentSink& sink)
        : Job({}), m_analysis(analysis), m_device(device), m_entry(entry), m_sink(sink) {}
    bool run(JobContext& ctx) override;

private:
    AnalysisContext& m_analysis;
    DeviceRecord& m_device;
    EntryRef m_entry;
    ContentSink& m_sink;
};

}  // namespace quendra
