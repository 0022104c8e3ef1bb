#pragma once
// "文件预览": one loaded file shown the way its content allows: a picture scaled to the window,
// text, or a hex dump of anything else. The dialog owns the bytes while it is open.
#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

#include "app/PreviewKind.h"

namespace quendra::app {

class CHexEdit;

class CFileViewDlg final : public QDialog {
    Q_OBJECT
public:
    using Kind = PreviewKind;

    // extension: the text after the first "." of the file name, empty when it has none.
    CFileViewDlg(std::vector<uint8_t> buffer, uint64_t length, QString extension, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    const QImage& picture() const { return m_picture; }
    QString shownText() const;
    CHexEdit* hexEdit() const { return m_hex; }

    // How content is shown (ClassifyPreview); the name's extension does not decide it.
    static Kind Classify(const uint8_t* data, size_t length, const QString& extension, QImage* picture = nullptr,
                         QString* text = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<uint8_t> m_buffer;
    QString m_extension;
    Kind m_kind = Kind::Hex;
    QImage m_picture;
    QWidget* m_textView = nullptr;
    CHexEdit* m_hex = nullptr;
};

}  // namespace quendra::app
