#pragma once
// Whether a newer release exists: the installed version against the version file on the
// update server. Both programs run it on a worker thread.
#include <QString>
#include <QUrl>

#include <atomic>
#include <cstdint>

#include "core/Report.h"

namespace quendra::update {

struct UpdateVersions {
    uint32_t installed = 0;  // 0: unknown
    uint32_t latest = 0;     // 0: no information from the server
};

// The server's root as a base for its paths ("https://host/" also when written without the
// slash); invalid when the setting is empty.
QUrl ServerRoot(const QString& server);
QUrl VersionFileUrl(const QString& server);
// "download/<name>" below the server's root.
QUrl PackageUrl(const QString& server, const QString& packageName);

// True when an update is available (installed < latest, both known). The installed version is
// read from the settings and the product id recorded there for the updater; the version file
// is fetched into a private temporary file removed afterwards. An unset server or a failed
// fetch reports no update; why is logged to log.
bool CheckForUpdate(uint32_t productId, UpdateVersions& versions, const std::atomic<uint32_t>* cancel,
                    ReportTarget* log);

}  // namespace quendra::update
