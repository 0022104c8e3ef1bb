/*
 * Lets the user pick a path for saving or opening scan information. The picker builds a dialog
 * that lives only for the call, has it configured for the requested kind before it is shown, and
 * reads the selection after it closes. The configuration step passes the engine's filter string
 * through the converter to get Qt's form.
 */
#include "app/ScanInfoDialogs.h"

#include <string>

#include "scan/ScanInfoFile.h"

namespace quendra::app {

QStringList NameFiltersFrom(std::string_view filter) {
    QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split(u'|');
    QStringList filters;
    // Text and pattern are taken in pairs. "A|*.a|B|*.*||" splits into six parts, and the empty
    // text at index 4 ends the loop after two filters; a text with no partner is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString text = parts[i];
        QString pattern = parts[i + 1] == QStringLiteral("*.*") ? QStringLiteral("*") : parts[i + 1];
        // Qt takes the pattern from the parentheses of the text.
        qsizetype open = text.lastIndexOf(u'(');
        if (open >= 0) text = text.left(open);
        filters << QStringLiteral("%1(%2)").arg(text, pattern);
    }
    return filters;
}

void ConfigureScanInfoDialog(QFileDialog& dialog, ScanInfoDialogKind kind) {
    dialog.setNameFilters(NameFiltersFrom(kScanInfoFilter));
    dialog.setDefaultSuffix(QString::fromUtf8(kScanInfoExtension.data(), kScanInfoExtension.size()));
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (kind == ScanInfoDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.selectFile(QString::fromUtf8(kScanInfoDefaultName.data(), kScanInfoDefaultName.size()));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
}

QString PickScanInfoFile(QWidget* parent, ScanInfoDialogKind kind) {
    QFileDialog dialog(parent);
    ConfigureScanInfoDialog(dialog, kind);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace quendra::app
