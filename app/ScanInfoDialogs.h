#pragma once
// The file dialogs of "保存扫描信息" and "打开扫描信息".
#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <string_view>

namespace quendra::app {

enum class ScanInfoDialogKind { Save, Open };

// Name filters from the "text|pattern|text|pattern||" form the engine names them in; a "*.*"
// pattern becomes "*" so files without an extension are listed too.
QStringList NameFiltersFrom(std::string_view filter);

// Default suffix "qxscn", the scan-information filter, read-only files hidden; saving proposes
// "quendra" and asks before overwriting.
void ConfigureScanInfoDialog(QFileDialog& dialog, ScanInfoDialogKind kind);

// Shows the dialog; the chosen path, or empty when it was cancelled.
QString PickScanInfoFile(QWidget* parent, ScanInfoDialogKind kind);

}  // namespace quendra::app
