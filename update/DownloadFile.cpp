/*
 * Fetches one https resource to disk as a blocking call built on Qt's asynchronous network
 * classes. DownloadFile checks the address, starts the request and runs a local event loop, in
 * which handlers write the chunks as they arrive and a timer watches the cancel flag. The handlers
 * and the code after the loop share the locals failed, why, received and fileOpen. After the loop
 * the tail of the body is written and the size compared with the announced length; a failed result
 * is removed and logged.
 */
#include "update/DownloadFile.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "update/UpdateSettings.h"

namespace quendra::update {

namespace {

void Warn(ReportTarget* log, const QString& text) {
    SendLog(log, kUpdateLogTitle, text.toStdString(), static_cast<uint8_t>(LogLevel::Warning));
}

// A CA file that yields no certificate is logged but does not stop the request, which then goes on
// with the system authorities alone.
QSslConfiguration TlsConfiguration(ReportTarget* log) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::SecureProtocols);
    QString caFile = UpdateCaFile();
    if (!caFile.isEmpty()) {
        QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty()) Warn(log, QStringLiteral("No certificate in the update CA file %1").arg(caFile));
        // Setting the list replaces the system store; keep it and add the private authority.
        // Reading the system store takes a while; it does not change while we run.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        ssl.setCaCertificates(system + extra);
    }
    return ssl;
}

}  // namespace

// The progress callbacks run on the calling thread, while cancel is an atomic that another thread
// may set. progress, its two members and cancel may all be null.
bool DownloadFile(const QString& url, const QString& localPath, const DownloadProgress* progress,
                  const std::atomic<uint32_t>* cancel, ReportTarget* log, const DownloadOptions& options) {
    QUrl address(url);
    // QUrl also accepts relative text such as "update/x" as valid, so the host is tested as well.
    if (!address.isValid() || address.host().isEmpty()) {
        Warn(log, QStringLiteral("Not a valid update address: %1").arg(url));
        return false;
    }
    if (address.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) {
        Warn(log, QStringLiteral("Refused %1: updates are only fetched over https").arg(url));
        return false;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Redirects may move to another https address, never down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(options.stallTimeoutMs);
    request.setSslConfiguration(TlsConfiguration(log));

    QFile file(localPath);
    bool fileOpen = false;
    bool failed = false;
    QString why;
    qint64 length = -1;
    qint64 received = 0;
    // A value the first block cannot have, so block 0 is reported too: 500 bytes give 500 / 1024 =
    // 0, which differs from UINT32_MAX.
    uint32_t lastBlock = UINT32_MAX;

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // Also the context object of the connections below. It is declared after the reply and so
    // destroyed before it, which disconnects the handlers before the reply is deleted.
    QEventLoop loop;
    // Records the first reason and aborts the reply, which makes it emit finished and so ends the
    // loop. Later calls change nothing, so the error caused by the abort cannot replace the real
    // reason.
    auto fail = [&](const QString& reason) {
        if (failed) return;
        failed = true;
        why = reason;
        // A reply that already failed finishes by itself.
        if (!reply->isFinished() && reply->error() == QNetworkReply::NoError) reply->abort();
    };
    // Runs when the headers are in: from readyRead or, if that never came, after the loop. Opening
    // the file this late means that a bad status or an excessive length leaves an existing
    // localPath untouched. Once the file is open, further calls just report whether the download
    // is still good.
    auto start = [&]() -> bool {
        if (fileOpen || failed) return !failed;
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299) {
            fail(QStringLiteral("HTTP status %1").arg(status));
            return false;
        }
        QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
        if (lengthHeader.isValid()) length = lengthHeader.toLongLong();
        // An unannounced length is still -1 and passes here; the running count of received bytes
        // enforces the bound then.
        if (options.maxBytes >= 0 && length > options.maxBytes) {
            fail(QStringLiteral("%1 bytes is more than the %2 allowed").arg(length).arg(options.maxBytes));
            return false;
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(QStringLiteral("cannot create %1: %2").arg(localPath, file.errorString()));
            return false;
        }
        fileOpen = true;
        if (progress && progress->range)
            progress->range(length > 0 ? static_cast<uint32_t>(std::min<qint64>(length / kDownloadBlockBytes, UINT32_MAX))
                                       : 0);
        return true;
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        if (failed || !start()) return;
        QByteArray chunk = reply->readAll();
        received += chunk.size();
        // Tested before the write, so a chunk that crosses the bound does not reach the file.
        if (options.maxBytes >= 0 && received > options.maxBytes) {
            fail(QStringLiteral("more than the %1 bytes allowed").arg(options.maxBytes));
            return;
        }
        if (file.write(chunk) != chunk.size()) {
            fail(QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString()));
            return;
        }
        auto block = static_cast<uint32_t>(std::min<qint64>(received / kDownloadBlockBytes, UINT32_MAX));
        if (block != lastBlock && progress && progress->position) progress->position(block);
        lastBlock = block;
    });
    // This stores the reason but leaves failed unset. The reply then ends with an error, and the
    // branch after the loop prefers this text to Qt's general one.
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors) texts << e.errorString();
        // Never ignored: the reply fails with these.
        why = QStringLiteral("certificate not accepted (%1)").arg(texts.join(QStringLiteral("; ")));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    if (cancel) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (cancel->load() != 0) fail(QStringLiteral("cancelled"));
        });
        poll.start(50);
    }
    // A reply that is already finished has sent its signal, and exec would then wait for a quit
    // that never comes.
    if (!reply->isFinished()) loop.exec();
    poll.stop();

    if (!failed) {
        // Read once more, because the flag may have been set since the last 50 ms poll.
        if (cancel && cancel->load() != 0) {
            failed = true;
            why = QStringLiteral("cancelled");
        } else if (reply->error() != QNetworkReply::NoError) {
            failed = true;
            if (why.isEmpty()) why = reply->errorString();
        } else if (start()) {
            QByteArray rest = reply->readAll();
            received += rest.size();
            if (file.write(rest) != rest.size()) {
                failed = true;
                why = QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString());
            } else if (length >= 0 && received != length) {
                failed = true;
                why = QStringLiteral("%1 of %2 bytes arrived").arg(received).arg(length);
            } else if (options.maxBytes >= 0 && received > options.maxBytes) {
                failed = true;
                why = QStringLiteral("more than the %1 bytes allowed").arg(options.maxBytes);
            } else if (!file.flush()) {
                failed = true;
                why = QStringLiteral("cannot write %1: %2").arg(localPath, file.errorString());
            }
        } else {
            failed = true;
        }
    }
    if (fileOpen) file.close();
    if (failed) {
        // Only a file this call has opened, and so truncated, is removed.
        if (fileOpen) QFile::remove(localPath);
        Warn(log, QStringLiteral("Download of %1 failed: %2").arg(url, why));
        return false;
    }
    // Closes the progress at the value given to range: for 10000 bytes both are 10000 / 1024 = 9.
    if (progress && progress->position && length > 0)
        progress->position(static_cast<uint32_t>(std::min<qint64>(length / kDownloadBlockBytes, UINT32_MAX)));
    return true;
}

}  // namespace quendra::update
