/*
 * Shows a loaded file as a picture, as text or as a hex dump, depending on its bytes. The
 * constructor takes over the buffer, classifies it once and creates the single child view that
 * fits the result. Classification also delivers the decoded picture or text, so the views do not
 * decode anything themselves. The view is kept in m_textView whatever its kind, and m_hex is set
 * for a dump only.
 */
#include "app/CFileViewDlg.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "app/CHexEdit.h"

namespace quendra::app {

namespace {

// Draws the dialog's image centred and scaled. It holds a reference, not a copy, so the QImage
// must stay alive for as long as this widget can paint.
class PictureView final : public QWidget {
public:
    PictureView(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {
        setObjectName(QStringLiteral("PictureView"));
        // Tells Qt not to erase the background first, so paintEvent must cover the whole rectangle
        // itself; the fillRect there does it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (m_image.isNull()) return;
        // The limiting side decides: an 800 by 600 image in a 615 by 365 view becomes 486 by 365,
        // drawn at x = 64, y = 0. Small images are enlarged the same way.
        QSize size = m_image.size().scaled(this->size(), Qt::KeepAspectRatio);
        QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_image);
    }

private:
    const QImage& m_image;
};

}  // namespace

// The extension is accepted but ignored, so a misnamed file is still shown by its content.
CFileViewDlg::Kind CFileViewDlg::Classify(const uint8_t* data, size_t length, const QString& extension,
                                          QImage* picture, QString* text) {
    Q_UNUSED(extension);
    return ClassifyPreview(data, length, picture, text);
}

CFileViewDlg::CFileViewDlg(std::vector<uint8_t> buffer, uint64_t length, QString extension, QWidget* parent)
    : QDialog(parent), m_buffer(std::move(buffer)), m_extension(std::move(extension)) {
    setObjectName(QStringLiteral("CFileViewDlg"));
    setWindowTitle(QStringLiteral("文件预览"));
    setSizeGripEnabled(true);
    resize(615, 365);  // 410 by 225 dialog units
    // Guards against a stated length beyond the buffer: 5000 with 4096 bytes loaded shows 4096.
    size_t shown = std::min<uint64_t>(length, m_buffer.size());
    QString text;
    // Must come before the switch, since PictureView refers to m_picture and the text view takes
    // its content from here.
    m_kind = Classify(m_buffer.data(), shown, m_extension, &m_picture, &text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (m_kind) {
    case Kind::Picture: m_textView = new PictureView(m_picture, this); break;
    case Kind::Text: {
        auto* edit = new QPlainTextEdit(this);
        edit->setObjectName(QStringLiteral("TextView"));
        edit->setReadOnly(true);
        edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        edit->setPlainText(text);
        m_textView = edit;
        break;
    }
    case Kind::Hex:
        m_hex = new CHexEdit(this);
        m_hex->setBytesPerRow(16);
        // setData is given an int length, so anything longer than an int can hold is cut to that
        // maximum.
        m_hex->setData(m_buffer.data(), int(std::min<size_t>(shown, std::numeric_limits<int>::max())));
        m_textView = m_hex;
        break;
    }
    layout->addWidget(m_textView);
}

// Empty for pictures and dumps, where the cast yields null.
QString CFileViewDlg::shownText() const {
    auto* edit = qobject_cast<QPlainTextEdit*>(m_textView);
    return edit ? edit->toPlainText() : QString();
}

void CFileViewDlg::paintEvent(QPaintEvent*) {
    // The view fills the window; nothing of the dialog itself is left to erase.
}

void CFileViewDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The scaled picture depends on the full window size. m_textView is null until the constructor
    // has chosen a view.
    if (m_textView) m_textView->update();
}

void CFileViewDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
}

}  // namespace quendra::app
