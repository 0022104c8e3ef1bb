#pragma once
// Unpacks a release package over the program folder. Every entry sits in the package's own
// top-level folder; files are flattened into the program folder under their last name part.
// Everything is unpacked into a private folder inside the program folder first and moved into
// place only when the whole package came out, so a refused or damaged package changes nothing.
#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quendra::update {

// Why a package entry is refused, or an empty text when it is acceptable; the name is the
// archive's, with "\" read as "/". Empty, absolute and ".." names would leave the folder.
QString CheckEntryName(const QString& name);

// A release unpacks to a few hundred MiB at most; a small archive that claims more is a bomb.
inline constexpr int64_t kMaxUnpackedBytes = int64_t(4) << 30;

class PackageInstaller {
public:
    explicit PackageInstaller(QString programFolder, int64_t maxUnpackedBytes = kMaxUnpackedBytes);
    ~PackageInstaller();  // removes the private folder with whatever is left in it
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;

    // Reads the whole package (any format libarchive reads: RAR, zip, tar, ...) into the private
    // folder. False with the reason when an entry is refused (bad name, link, device or other
    // special file), the archive is damaged or truncated, nothing would be installed, writing
    // fails, the files together exceed the unpacked bound, or cancel is set. Nothing in the program folder is touched.
    bool unpack(const QString& packagePath, const std::atomic<uint32_t>* cancel, QString& why);

    // Moves the unpacked files over the program folder; on a failure part way the files already
    // replaced are put back. False with the reason.
    bool commit(QString& why);

    // The file names unpack produced, in the program folder's terms.
    const std::vector<QString>& files() const { return m_files; }

private:
    bool unpackInto(const QString& packagePath, const std::atomic<uint32_t>* cancel, QString& why);
    void removeStaging();

    QString m_folder;
    int64_t m_maxUnpacked;
    QString m_staging;
    std::vector<QString> m_files;
};

}  // namespace quendra::update
