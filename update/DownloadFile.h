#pragma once
// Copies one HTTPS resource into a local file with Qt Network. Runs a local event loop, so it is
// called from a worker thread (or any thread with a Qt event dispatcher) and returns when done.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/Report.h"

namespace quendra::update {

inline constexpr uint32_t kDownloadBlockBytes = 1024;
inline constexpr char kUpdateLogTitle[] = "Update";

// The two download reports: the number of whole 1 KiB blocks once the length is known (0 when
// the server names no length), then the index of the block being read.
struct DownloadProgress {
    std::function<void(uint32_t blocks)> range;
    std::function<void(uint32_t block)> position;
};

struct DownloadOptions {
    qint64 maxBytes = -1;          // a longer resource fails the download (-1: no bound)
    int stallTimeoutMs = 30000;    // no data for this long fails it
};

// True when the whole resource (HTTP status 200 ... 299) is in localPath. Only https:// is
// fetched, with the system's certificate store (plus the update CA file setting) and peer
// verification; a plain http:// address is refused with a log record. A failed, short or
// cancelled download leaves no file behind; why it failed is logged to log.
bool DownloadFile(const QString& url, const QString& localPath, const DownloadProgress* progress,
                  const std::atomic<uint32_t>* cancel, ReportTarget* log, const DownloadOptions& options = {});

}  // namespace quendra::update
