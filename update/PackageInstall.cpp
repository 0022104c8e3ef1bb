/*
 * Replaces the files of a program folder with those of a release archive in two steps. unpack()
 * checks the entries and writes the files, without their folders, into a temporary staging folder
 * inside the program folder; commit() then renames them into place and puts the old files back if
 * a rename fails. The two share m_staging and m_files, so commit() needs a successful unpack()
 * before it. A failed unpack(), a finished commit() and the destructor remove the staging folder.
 */
#include "update/PackageInstall.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quendra::update {

namespace {

QString Errno(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Names come from the archive's UTF-8 form where it has one, else from its raw bytes.
QString EntryName(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry)) return QString::fromLocal8Bit(raw);
    return {};
}

// write() may take fewer bytes than asked or be interrupted by a signal, so it is repeated from
// where it stopped. A result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Renames live in the folder's own data, so the folder has to be synced for them to survive a
// crash. This is best effort: a failure is not reported.
void SyncFolder(const QString& folder) {
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// Returns the reason for refusing a name, or an empty string when it passes. Backslashes count as
// separators, so "a\..\b" is refused like "a/../b", while "a..b" passes because whole parts are
// compared.
QString CheckEntryName(const QString& name) {
    QString n = name;
    n.replace(u'\\', u'/');
    if (n.isEmpty()) return QStringLiteral("an entry has an empty name");
    if (n.startsWith(u'/') || (n.size() >= 2 && n[1] == u':' && n[0].isLetter()))
        return QStringLiteral("the entry %1 has an absolute name").arg(name);
    if (n.contains(QChar(0))) return QStringLiteral("the entry %1 has a NUL in its name").arg(name);
    for (const QString& part : n.split(u'/'))
        if (part == QStringLiteral("..")) return QStringLiteral("the entry %1 leads out of the folder").arg(name);
    return {};
}

PackageInstaller::PackageInstaller(QString programFolder, int64_t maxUnpackedBytes)
    : m_folder(std::move(programFolder)), m_maxUnpacked(maxUnpackedBytes) {}

PackageInstaller::~PackageInstaller() { removeStaging(); }

void PackageInstaller::removeStaging() {
    // QDir takes an empty path for the current directory; without this test, a call with nothing
    // staged would delete the contents of that folder.
    if (!m_staging.isEmpty()) QDir(m_staging).removeRecursively();
    m_staging.clear();
}

// Wraps unpackInto() so that its many failure returns need no cleanup of their own: after false
// nothing is staged and commit() refuses.
bool PackageInstaller::unpack(const QString& packagePath, const std::atomic<uint32_t>* cancel, QString& why) {
    if (unpackInto(packagePath, cancel, why)) return true;
    removeStaging();
    m_files.clear();
    return false;
}

bool PackageInstaller::unpackInto(const QString& packagePath, const std::atomic<uint32_t>* cancel, QString& why) {
    removeStaging();
    m_files.clear();
    // Staging sits inside the program folder so that commit() can rename within one file system.
    // mkdtemp() replaces the X characters in this buffer, which afterwards holds the real path.
    QByteArray pattern = QFile::encodeName(m_folder + QStringLiteral("/.QuendraUpdate-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        why = QStringLiteral("cannot create a folder in %1: %2").arg(m_folder, Errno(errno));
        return false;
    }
    m_staging = QFile::decodeName(pattern);

    struct ArchiveCloser {
        void operator()(archive* a) const { archive_read_free(a); }
    };
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(packagePath).constData(), 65536) != ARCHIVE_OK) {
        why = QStringLiteral("cannot open the package: %1").arg(QString::fromLocal8Bit(archive_error_string(a.get())));
        return false;
    }
    auto archiveError = [&](const QString& what) {
        const char* e = archive_error_string(a.get());
        return QStringLiteral("%1: %2").arg(what, e ? QString::fromLocal8Bit(e) : QStringLiteral("damaged archive"));
    };
    std::vector<char> buffer(65536);
    int64_t unpacked = 0;
    auto tooLarge = [&] { return QStringLiteral("the package unpacks to more than %1 bytes").arg(m_maxUnpacked); };
    for (;;) {
        if (cancel && cancel->load() != 0) {
            why = QStringLiteral("cancelled");
            return false;
        }
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Warnings still deliver a usable entry and are let through; results below ARCHIVE_WARN
        // end the unpacking.
        if (r < ARCHIVE_WARN) {
            why = archiveError(QStringLiteral("damaged package"));
            return false;
        }
        QString name = EntryName(entry);
        if (QString bad = CheckEntryName(name); !bad.isEmpty()) {
            why = bad;
            return false;
        }
        // Links are never created: a link could point the next entry's write anywhere.
        mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || type == AE_IFLNK) {
            why = QStringLiteral("the entry %1 is a link").arg(name);
            return false;
        }
        if (type == AE_IFDIR) continue;
        if (type != AE_IFREG) {
            why = QStringLiteral("the entry %1 is not a regular file").arg(name);
            return false;
        }
        QString n = name;
        n.replace(u'\\', u'/');
        // An entry without a "/" after its first character is the package's own top level.
        if (n.indexOf(u'/', 1) < 0) continue;
        QString leaf = n.mid(n.lastIndexOf(u'/') + 1);
        if (leaf.isEmpty() || leaf == QStringLiteral(".")) {
            why = QStringLiteral("the entry %1 names no file").arg(name);
            return false;
        }

        // Subtracting avoids the overflow that unpacked + size could cause. With a bound of 100
        // and 70 bytes unpacked, a stated size of 31 is refused before a file is created.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > m_maxUnpacked - unpacked) {
            why = tooLarge();
            return false;
        }

        QString target = m_staging + u'/' + leaf;
        // O_TRUNC lets a later entry with the same leaf name replace an earlier one. The mode
        // stays 0600 until the contents are complete.
        int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = QStringLiteral("cannot create %1: %2").arg(target, Errno(errno));
            return false;
        }
        int64_t written = 0;
        bool executable = (archive_entry_perm(entry) & 0111) != 0;
        bool ok = true;
        for (;;) {
            la_ssize_t got = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0 || (cancel && cancel->load() != 0)) {
                why = got < 0 ? archiveError(QStringLiteral("damaged entry %1").arg(name)) : QStringLiteral("cancelled");
                ok = false;
                break;
            }
            // Packages made on Windows carry no execute bits: programs and scripts are recognised.
            if (written == 0 && got >= 4 && std::memcmp(buffer.data(), "\x7f" "ELF", 4) == 0) executable = true;
            // written is 0 just for the first block, so bytes further into a file cannot make it
            // executable.
            if (written == 0 && got >= 2 && buffer[0] == '#' && buffer[1] == '!') executable = true;
            // Sizes in the headers can lie: the bytes that come out are counted.
            if (got > m_maxUnpacked - unpacked) {
                why = tooLarge();
                ok = false;
                break;
            }
            unpacked += got;
            if (!WriteAll(fd, buffer.data(), static_cast<size_t>(got))) {
                why = QStringLiteral("cannot write %1: %2").arg(target, Errno(errno));
                ok = false;
                break;
            }
            written += got;
        }
        if (ok && archive_entry_size_is_set(entry) && archive_entry_size(entry) != written) {
            why = QStringLiteral("the entry %1 is truncated").arg(name);
            ok = false;
        }
        // Synced before commit() renames it, so that a crash cannot leave the final name on a file
        // whose data never reached the disk.
        if (ok && (::fchmod(fd, executable ? 0755 : 0644) != 0 || ::fsync(fd) != 0)) {
            why = QStringLiteral("cannot write %1: %2").arg(target, Errno(errno));
            ok = false;
        }
        // The descriptor is closed after a failure as well, but why then keeps the first reason.
        if (::close(fd) != 0 && ok) {
            why = QStringLiteral("cannot write %1: %2").arg(target, Errno(errno));
            ok = false;
        }
        if (!ok) return false;
        // A leaf is listed once even if several entries wrote it. On a second pass commit() would
        // move the new file over the saved old one and then find nothing left to rename.
        if (std::find(m_files.begin(), m_files.end(), leaf) == m_files.end()) m_files.push_back(leaf);
    }
    if (m_files.empty()) {
        why = QStringLiteral("the package holds no files to install");
        return false;
    }
    return true;
}

bool PackageInstaller::commit(QString& why) {
    if (m_staging.isEmpty() || m_files.empty()) {
        why = QStringLiteral("nothing unpacked");
        return false;
    }
    // Refuse before anything moves: a folder in the way cannot be replaced by a file.
    for (const QString& leaf : m_files) {
        struct stat st {};
        QByteArray target = QFile::encodeName(m_folder + u'/' + leaf);
        // lstat() does not follow links, so a link to a folder passes; the rename below moves the
        // link itself.
        if (::lstat(target.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            why = QStringLiteral("%1 is a folder in the program folder").arg(leaf);
            return false;
        }
    }
    // Lies inside staging, so saving an old file is also a rename, and removing staging discards
    // the saved files.
    QString backup = m_staging + QStringLiteral("/.old");
    if (!QDir().mkpath(backup)) {
        why = QStringLiteral("cannot create %1").arg(backup);
        return false;
    }
    // Each step is a rename inside one file system: a running program keeps its old file, and
    // a failure part way puts the replaced files back.
    struct Moved {
        QByteArray target, saved;
        bool hadOld;
    };
    std::vector<Moved> moved;
    auto rollBack = [&] {
        // Undoes the finished replacements, newest first: an old file returns over the new one,
        // and a file that had no predecessor is deleted.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (it->hadOld) ::rename(it->saved.constData(), it->target.constData());
            else ::unlink(it->target.constData());
        }
    };
    for (const QString& leaf : m_files) {
        QByteArray target = QFile::encodeName(m_folder + u'/' + leaf);
        QByteArray saved = QFile::encodeName(backup + u'/' + leaf);
        QByteArray fresh = QFile::encodeName(m_staging + u'/' + leaf);
        bool hadOld = ::rename(target.constData(), saved.constData()) == 0;
        // ENOENT means the package brings a file the folder did not have; other errors stop the
        // update.
        if (!hadOld && errno != ENOENT) {
            why = QStringLiteral("cannot replace %1: %2").arg(leaf, Errno(errno));
            rollBack();
            return false;
        }
        if (::rename(fresh.constData(), target.constData()) != 0) {
            why = QStringLiteral("cannot replace %1: %2").arg(leaf, Errno(errno));
            // This file is not in moved yet, so rollBack() would miss it and its old version is
            // put back here.
            if (hadOld) ::rename(saved.constData(), target.constData());
            rollBack();
            return false;
        }
        moved.push_back({target, saved, hadOld});
    }
    // Synced before the saved files are deleted, so they are kept until the new names have been
    // flushed. removeStaging() clears m_staging, which makes a second commit() fail with "nothing
    // unpacked".
    SyncFolder(m_folder);
    removeStaging();
    return true;
}

}  // namespace quendra::update
