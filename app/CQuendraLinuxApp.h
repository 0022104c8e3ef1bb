#pragma once
// Application start-up: translations for the standard buttons, the settings key, the main
// frame with its device window, and the files named on the command line.
#include <QStringList>

#include <memory>

#include "app/CMainFrame.h"

namespace quendra::app {

class CQuendraLinuxApp {
public:
    // Organisation and application names of the settings; call before any QSettings is made.
    static void setSettingsKey();
    // Loads Qt's own Chinese texts (确定/取消 on standard buttons) when they are installed.
    static bool installTranslations();

    // Creates and shows the main frame, then opens the given files by their extension: .qxscn
    // on the device it was made from, .qxd into the RAID form, anything else as an image.
    // False when creation fails.
    bool initInstance(const QStringList& files, CMainFrame::Options options);
    CMainFrame* mainFrame() const { return m_frame.get(); }

private:
    std::unique_ptr<CMainFrame> m_frame;
};

}  // namespace quendra::app
