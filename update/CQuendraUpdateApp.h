#pragma once
// The updater program: the shared settings, Qt's Chinese button texts, the dialog shown modally.
#include <QStringList>

namespace quendra::update {

class CQuendraUpdateApp {
public:
    // Runs the dialog; the process's exit status (0 after an update or when unattended found
    // nothing to do, 1 after a failure or a cancel when unattended).
    int run(const QStringList& arguments);
};

}  // namespace quendra::update
