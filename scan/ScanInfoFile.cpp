/*
 * Saves a device's scan maps and partition records to one file of scrambled UTF-16 text, and
 * merges such a file back into a device. Saving goes through ScrambledFile, which writes a header
 * under a fixed mask and then seven tagged records under the key named in that header. Loading
 * runs the other way: Loader takes the key from the header, reads the records window by window and
 * adds what is new to the lists the device already has. Both sides depend on the same tags, field
 * order and end mark, so a change to one needs the same change to the other. Errors are collected
 * on the way and reported at the end.
 */
#include "scan/ScanInfoFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/ByteWriter.h"
#include "devices/Device.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "fs/FileTypes.h"

namespace quendra {

namespace {

constexpr uint8_t kLevelWarning = static_cast<uint8_t>(LogLevel::Warning);
constexpr uint8_t kLevelError = static_cast<uint8_t>(LogLevel::Error);

// The seven records, in the order they are written.
enum class Tag : uint8_t { EOD, EIR, ROD, XOD, XIR, TYP, TAP };
// Indexed by the value of Tag, and Loader turns a matching index back into a Tag, so this list and
// the enum must keep the same order.
constexpr std::array<std::string_view, 7> kTagText = {"EOD", "EIR", "ROD", "XOD", "XIR", "TYP", "TAP"};
constexpr std::string_view kEnd = "DNE";
constexpr std::string_view kHeaderTag = "ENY";
// Four text fields, two byte fields, five 32-bit numbers and five 64-bit numbers.
constexpr uint32_t kPartitionFields = 16;
constexpr uint32_t kLastTypeCode = kFileTypeCount - 1;

// TYP and TAP must not come here, because the default branch would hand them the map of XIR;
// Loader::store deals with both before it asks for a map.
std::map<int64_t, uint32_t>& MapOf(ScanResults& scan, Tag tag) {
    switch (tag) {
        case Tag::EOD: return scan.extInodeRuns;
        case Tag::EIR: return scan.extDirBlocks;
        case Tag::ROD: return scan.reiserLeafBlocks;
        case Tag::XOD: return scan.xfsInodeRuns;
        default: return scan.xfsDirBlocks;
    }
}

// Number of fields in one item, which is how the reader knows where an item ends: there is no
// separator between items beyond the ";" that closes each field.
uint32_t FieldsOf(Tag tag) {
    if (tag == Tag::TYP) return 3;
    if (tag == Tag::TAP) return kPartitionFields;
    return 2;
}

// ---- writing -----------------------------------------------------------------------------

template <typename T>
void AppendNumber(ByteWriter& out, T value) {
    // The longest 64-bit decimal has 20 characters, sign included, so the conversion cannot run
    // out of room and its error code can be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (const char* c = buf; c != end; ++c) out.u16le(static_cast<uint8_t>(*c));
    // The ";" closes a field rather than standing between two, so the last field of an item has
    // one too; the reader takes a field without it as incomplete.
    out.u16le(';');
}

// Widens each byte to one 16-bit unit without decoding, which is right for ASCII such as the tags
// but not for names; those go through utf16le().
void AppendAscii(ByteWriter& out, std::string_view text) {
    for (char c : text) out.u16le(static_cast<uint8_t>(c));
}

// One text field of a partition item, made safe for a format without escapes.
std::string FieldText(std::string text, bool firstField, bool& changed) {
    for (size_t at = text.find(';'); at != std::string::npos; at = text.find(';', at)) {
        text.replace(at, 1, kScanInfoSemicolonStandIn);
        changed = true;
    }
    // After each item the reader looks for the record's end mark; a device path starting with
    // it would end the record there. "./" names the same relative path.
    if (firstField && text.starts_with(kEnd)) {
        // For example "DNE/disk.img" becomes "./DNE/disk.img". Later fields need no such care,
        // because the end mark is looked for just at the start of an item.
        text.insert(0, "./");
        changed = true;
    }
    return text;
}

// The file is opened again from anywhere (a file manager starts the window in another
// folder): a relative path of an existing image is stored absolute. Names of virtual devices
// are no paths and stay as they are.
std::string StoredDevicePath(const std::string& path) {
    // The error_code overloads keep file system failures from throwing; on a failure the path is
    // stored as it was given.
    std::error_code ec;
    if (path.empty() || path.front() == '/' || !std::filesystem::exists(path, ec)) return path;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Sequential writer that XORs its output with a one-byte key. A failure sticks: later writes do
// nothing and return false, so a caller may ignore the single results and ask failed() once at the
// end.
class ScrambledFile {
public:
    ScrambledFile(File& file, uint8_t key) : m_file(file), m_key(key) {}

    // Scrambles and writes what text holds, then empties it.
    bool write(ByteWriter& text) {
        if (m_failed) return false;
        uint8_t* p = text.data();
        // The text is scrambled in place, so after a failed write the buffer holds scrambled bytes
        // and must not be written again.
        for (size_t i = 0; i < text.size(); ++i) p[i] ^= m_key;
        size_t done = 0;
        while (done < text.size()) {
            // The piece is capped at 1 GiB so that its length fits the 32-bit count; a larger
            // buffer goes out in several rounds.
            uint32_t piece = static_cast<uint32_t>(std::min<size_t>(text.size() - done, 0x40000000));
            // A short write counts as a failure, since the rest of the file would otherwise follow
            // a gap.
            if (m_file.writeAt(p + done, piece, m_position) != piece) {
                m_failed = true;
                m_error = m_file.error();
                return false;
            }
            done += piece;
            m_position += piece;
        }
        text.clear();
        return true;
    }
    // Affects just the bytes written afterwards. The XOR does not depend on the position, so the
    // key can change at any point between two writes.
    void setKey(uint8_t key) { m_key = key; }
    bool failed() const { return m_failed; }
    int error() const { return m_error; }

private:
    // Borrowed from the caller, who opens, syncs and closes it.
    File& m_file;
    uint8_t m_key;
    uint64_t m_position = 0;
    bool m_failed = false;
    int m_error = 0;
};

// Writes tag, items and end mark; item appends the fields of one entry. An empty map still gives a
// record, such as "EOD;DNE", because the loader calls a file complete only when it has met all
// seven tags.
template <typename Map, typename Item>
bool WriteMapRecord(ScrambledFile& out, Tag tag, const Map& map, Item item) {
    ByteWriter text;
    AppendAscii(text, kTagText[static_cast<size_t>(tag)]);
    text.u16le(';');
    if (!out.write(text)) return false;
    size_t pending = 0;
    for (const auto& [key, value] : map) {
        item(text, key, value);
        // Writing in batches bounds the memory used for text, however large the map is.
        if (++pending == kScanInfoItemsPerWrite) {
            if (!out.write(text)) return false;
            pending = 0;
        }
    }
    if (pending && !out.write(text)) return false;
    // The end mark has no ";" of its own and follows the last item directly.
    AppendAscii(text, kEnd);
    return out.write(text);
}

// ---- reading -----------------------------------------------------------------------------

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Decimal text of the units [begin, end): digits only, with a leading '-' when allowed. Overflow
// and empty text fail, so a garbled number never becomes a different value.
template <typename T>
bool ParseDecimal(const std::u16string& units, size_t begin, size_t end, T& value) {
    // Also the limit on accepted length: a number of more than 24 characters is rejected even if
    // the surplus is leading zeros.
    char buf[24];
    size_t n = end - begin;
    if (n == 0 || n > sizeof buf) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = units[begin + i];
        // A "-" passes only as the first of several characters and for a signed type: "-1" is read
        // into an int64_t but fails for a uint32_t, and "-" alone fails for both.
        if (!IsDigit(c) && !(i == 0 && c == u'-' && std::is_signed_v<T> && n > 1)) return false;
        buf[i] = static_cast<char>(c);
    }
    // from_chars reports a value that does not fit, so "4294967296" fails for a uint32_t instead
    // of wrapping to 0.
    auto [ptr, ec] = std::from_chars(buf, buf + n, value);
    return ec == std::errc() && ptr == buf + n;
}

// Splits the units into bytes, low byte first, because the converter takes UTF-16LE bytes; the
// result does not depend on the byte order of the host.
std::string TextOf(const std::u16string& units, size_t begin, size_t end) {
    std::string bytes;
    bytes.reserve((end - begin) * 2);
    for (size_t i = begin; i < end; ++i) {
        bytes.push_back(static_cast<char>(units[i] & 0xFF));
        bytes.push_back(static_cast<char>(units[i] >> 8));
    }
    return Utf16leToUtf8(bytes);
}

bool StartsWith(const std::u16string& units, size_t at, std::string_view text) {
    // The position is tested first, so that the subtraction after it cannot wrap below zero.
    if (at > units.size() || units.size() - at < text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (units[at + i] != static_cast<char16_t>(static_cast<uint8_t>(text[i]))) return false;
    return true;
}

// Orders records by the same sixteen fields that the file stores. Two partitions are equal only
// when all of them match; one with the same place but another name is a different record.
struct PartitionLess {
    static auto key(const PartitionRecord& p) {
        return std::tie(p.devicePath, p.name, p.label, p.fileSystem, p.flag, p.originCode, p.metadataSize,
                        p.blockSize, p.metadataCount, p.sectorSize, p.extraValue, p.clusterBase, p.start, p.size,
                        p.metadataPosition, p.extraPosition);
    }
    bool operator()(const PartitionRecord& a, const PartitionRecord& b) const { return key(a) < key(b); }
};

// Same path once made absolute and normal, without touching the file system for the stored
// one beyond the current folder.
bool SamePath(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    auto norm = [&](const std::string& p) {
        return std::filesystem::absolute(std::filesystem::path(p), ec).lexically_normal();
    };
    // In the folder /data, "disk.img" and "/data/old/../disk.img" compare equal. The comparison is
    // on text, so symbolic links are not resolved.
    return norm(a) == norm(b);
}

// Reads one file into one device. m_pos carries the progress through the methods: it moves past a
// piece of the file once that piece has been understood, so wherever reading stops it names the
// first byte not used.
class Loader {
public:
    Loader(DeviceRecord& device, const std::string& path, ReportTarget* log, ScanInfoLoadResult& result)
        : m_device(device), m_path(path), m_log(log), m_result(result) {
        // Seeded with the device's present partitions, so that loading the same records again adds
        // none of them twice.
        for (const auto& p : device.partitions) m_known.insert(p);
    }

    void run() {
        if (!m_file.open(m_path, File::Mode::ReadOnly)) {
            m_result.status = ScanInfoLoadResult::Status::OpenFailed;
            LogOpenFailed(m_log, "error", m_path, kLevelError, m_file.error());
            return;
        }
        m_size = m_file.size();
        // Serves here as the length of the reads for the header and for each tag; a size outside
        // the limits, such as 0, is replaced by 512.
        m_sector = m_device.sectorSize >= 16 && m_device.sectorSize <= kScanInfoWindowBytes ? m_device.sectorSize : 512;
        // A read error inside the header ends here as well, with the same status as a file of
        // another kind.
        if (!readHeader()) {
            m_result.status = ScanInfoLoadResult::Status::NotScanInfo;
            m_result.stoppedAt = 0;
            // Nothing to load, and the operator should know the file was not one.
            SendLog(m_log, "error", fmt::format("{}: not a scan-information file; nothing loaded", m_path),
                    kLevelError);
            return;
        }
        records();
        m_file.close();
        m_result.stoppedAt = m_pos;
        reportOutcome();
    }

private:
    // Units of [pos, pos + length) within the file, unscrambled; false on a read error.
    bool read(uint64_t pos, uint32_t length, uint8_t key, std::u16string& units) {
        units.clear();
        // Reading at or past the end succeeds with no units; the callers recognise the end of the
        // file by the size of units.
        if (pos >= m_size) return true;
        // Cut to what the file still holds, so a smaller count from readAt means an error and not
        // the end of the file.
        uint64_t n = std::min<uint64_t>(length, m_size - pos);
        m_buffer.resize(static_cast<size_t>(n));
        uint32_t got = m_file.readAt(m_buffer.data(), static_cast<uint32_t>(n), pos);
        if (got != n) {
            m_readError = m_file.error();
            return false;
        }
        // An odd last byte is half a unit and is dropped.
        units.resize(n / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>((m_buffer[2 * i] ^ key) | ((m_buffer[2 * i + 1] ^ key) << 8));
        return true;
    }

    // Accepts the header tag, a key of one to three digits and the end mark, and takes m_key and
    // m_pos from them. This part is read under the fixed mask, since the key is not yet known.
    bool readHeader() {
        std::u16string u;
        if (!read(0, m_sector, kScanInfoHeaderMask, u)) return false;
        if (!StartsWith(u, 0, kHeaderTag) || u.size() < 4 || u[3] != u';') return false;
        size_t i = 4;
        while (i < u.size() && IsDigit(u[i])) ++i;
        unsigned key = 0;
        // The key is parsed into a wider type first, so "300" is rejected by the range test
        // instead of being cut to 8 bits.
        if (i == 4 || i - 4 > 3 || !ParseDecimal(u, 4, i, key) || key > 0xFF) return false;
        if (i >= u.size() || u[i] != u';' || !StartsWith(u, i + 1, kEnd)) return false;
        m_key = static_cast<uint8_t>(key);
        // With "ENY;200;DNE" the second ";" is unit 7, so the records begin at byte 2 * (7 + 1 +
        // 3) = 22.
        m_pos = 2 * (i + 1 + kEnd.size());
        return true;
    }

    // Takes records until the file ends, a record fails or no known tag follows. The order of the
    // tags does not matter, and a tag may come more than once.
    void records() {
        std::u16string u;
        for (;;) {
            if (!read(m_pos, m_sector, m_key, u)) {
                m_stopReason = fmt::format("read failed ({})", SystemErrorText(m_readError));
                m_lastOk = false;
                return;
            }
            if (u.size() < 3) return;  // the end of the file
            std::optional<Tag> tag;
            for (size_t t = 0; t < kTagText.size(); ++t)
                if (StartsWith(u, 0, kTagText[t]) && u.size() >= 4 && u[3] == u';') tag = static_cast<Tag>(t);
            if (!tag) {
                // Whether this is harmless is settled in reportOutcome: a warning if all seven
                // records were read, otherwise the reason for a partial result.
                m_garbageAfter = true;
                return;
            }
            // Three units of tag and one of ";" make 8 bytes.
            m_pos += 8;
            ++m_recordsRead;
            m_lastOk = readRecord(*tag);
            if (!m_lastOk) return;
            // Marked after the record's end mark was reached, so a record that was cut short still
            // counts as missing.
            m_seen |= 1u << static_cast<unsigned>(*tag);
        }
    }

    // Reads a window at m_pos, stores the whole items in it, moves m_pos to the first incomplete
    // one and reads again from there. An item split by a window's end is thus seen complete the
    // next time.
    bool readRecord(Tag tag) {
        const uint32_t fields = FieldsOf(tag);
        std::u16string u;
        std::vector<std::pair<size_t, size_t>> ranges(fields);
        for (;;) {
            if (!read(m_pos, kScanInfoWindowBytes, m_key, u)) {
                m_stopReason = fmt::format("read failed ({})", SystemErrorText(m_readError));
                return false;
            }
            // Met here when the record is empty, or when the end mark was cut by the end of the
            // window before.
            if (StartsWith(u, 0, kEnd)) {
                m_pos += 2 * kEnd.size();
                return true;
            }
            size_t at = 0, items = 0;
            for (;;) {
                size_t cursor = at;
                bool complete = true;
                for (uint32_t f = 0; f < fields; ++f) {
                    size_t semicolon = u.find(u';', cursor);
                    if (semicolon == std::u16string::npos) {
                        complete = false;
                        break;
                    }
                    ranges[f] = {cursor, semicolon};
                    cursor = semicolon + 1;
                }
                if (!complete) break;
                if (!store(tag, u, ranges)) {
                    // Units become bytes here. m_pos is left at the start of the bad item, which
                    // is the place the final report names.
                    m_pos += 2 * at;
                    m_stopReason = fmt::format("malformed item in record \"{}\"", kTagText[static_cast<size_t>(tag)]);
                    return false;
                }
                ++items;
                at = cursor;
                // Must be tested before the next item is split into fields, because "DNE" and the
                // following tag, as in "DNEEIR;", would otherwise be taken as one field.
                if (StartsWith(u, at, kEnd)) {
                    m_pos += 2 * at + 2 * kEnd.size();
                    return true;
                }
            }
            // Without this stop the same window would be read again for ever, since m_pos would
            // not move.
            if (items == 0) {
                // An item longer than a window, or the file ends inside one.
                m_stopReason = fmt::format("record \"{}\" {}", kTagText[static_cast<size_t>(tag)],
                                           m_pos + 2 * u.size() >= m_size ? "cut short" : "holds an unreadable item");
                return false;
            }
            m_pos += 2 * at;
        }
    }

    // False means the text cannot be parsed, and reading stops. Items that are well formed but
    // skipped or refused return true, so the rest of the record is still read.
    bool store(Tag tag, const std::u16string& u, const std::vector<std::pair<size_t, size_t>>& r) {
        if (tag == Tag::TAP) return storePartition(u, r);
        if (tag == Tag::TYP) {
            uint64_t offset = 0, size = 0;
            uint32_t type = 0;
            if (!ParseDecimal(u, r[0].first, r[0].second, offset) || !ParseDecimal(u, r[1].first, r[1].second, type) ||
                !ParseDecimal(u, r[2].first, r[2].second, size))
                return false;
            ++m_result.itemsRead;
            // Carving indexes its type table by the code; one it does not know is no hit.
            if (type > kLastTypeCode) {
                // Appears in itemsRead and in the warning at the end, but not among the refused
                // items.
                ++m_unknownTypes;
                return true;
            }
            // The map is keyed by int64_t, so a larger offset would turn negative.
            if (offset > INT64_MAX) return refuse(tag, offset, "it is no device offset");
            if (m_deviceSize != 0 && offset >= m_deviceSize)
                return refuse(tag, offset, "it starts past " + deviceEnd());
            // Compared with the bytes left, because offset + size could wrap. On a device of 1000
            // bytes, a hit at 900 with size 200 is refused since 200 > 100.
            if (m_deviceSize != 0 && size > m_deviceSize - offset)
                return refuse(tag, offset, fmt::format("its size {} runs past {}", size, deviceEnd()));
            insert(m_device.scan.carvingHits, static_cast<int64_t>(offset), CarvingHit{type, size});
            return true;
        }
        int64_t key = 0;
        uint32_t value = 0;
        if (!ParseDecimal(u, r[0].first, r[0].second, key) || !ParseDecimal(u, r[1].first, r[1].second, value))
            return false;
        ++m_result.itemsRead;
        if (m_deviceSize != 0) {
            // Inode runs count sectors; the other maps mark one block each.
            const bool run = tag == Tag::EOD || tag == Tag::XOD;
            // Widened before the multiplication, which could pass 32 bits: 16777216 sectors of 512
            // bytes are 8 GiB.
            const uint64_t bytes = run ? uint64_t{value} * m_device.sectorSize : 1;
            if (key < 0 || static_cast<uint64_t>(key) >= m_deviceSize)
                return refuse(tag, static_cast<uint64_t>(key), "it lies outside " + deviceEnd());
            // Only a run can fail here. For the other maps bytes is 1, and a key below the device
            // size leaves at least that one byte.
            if (bytes > m_deviceSize - static_cast<uint64_t>(key))
                return refuse(tag, static_cast<uint64_t>(key), fmt::format("its {} sectors run past {}", value, deviceEnd()));
        }
        insert(MapOf(m_device.scan, tag), key, value);
        return true;
    }

    std::string deviceEnd() const { return fmt::format("the end of the device ({} bytes)", m_deviceSize); }

    // An item that names bytes the device does not have: skipped, counted, and said once per
    // record with the first one's reason.
    bool refuse(Tag tag, uint64_t offset, std::string reason) {
        // Returns true, so that store can pass the result straight on and reading continues with
        // the next item.
        Refused& r = m_refused[static_cast<size_t>(tag)];
        if (r.count++ == 0) {
            r.firstOffset = offset;
            r.reason = std::move(reason);
        }
        ++m_result.itemsRefused;
        return true;
    }

    // Items come in ascending order, so the place after the last one is the hint; a key already
    // there keeps its value.
    template <typename Map, typename Value>
    void insert(Map& map, int64_t key, const Value& value) {
        // The hinted try_emplace returns just an iterator, so the change in size tells whether the
        // key was new.
        const size_t before = map.size();
        map.try_emplace(map.end(), key, value);
        if (map.size() != before) ++m_result.itemsAdded;
    }

    // The field numbers follow the order in which SaveScanInformation writes them: 0 to 3 text, 4
    // and 5 bytes, 6 to 10 32-bit, 11 to 15 64-bit. A ";" that was replaced on saving is not put
    // back.
    bool storePartition(const std::u16string& u, const std::vector<std::pair<size_t, size_t>>& r) {
        PartitionRecord p;
        p.devicePath = TextOf(u, r[0].first, r[0].second);
        p.name = TextOf(u, r[1].first, r[1].second);
        p.label = TextOf(u, r[2].first, r[2].second);
        p.fileSystem = TextOf(u, r[3].first, r[3].second);
        // The two byte fields are written with "%d"; they are kept to 8 bits as read.
        int32_t flag = 0, origin = 0;
        if (!ParseDecimal(u, r[4].first, r[4].second, flag) || !ParseDecimal(u, r[5].first, r[5].second, origin))
            return false;
        p.flag = static_cast<uint8_t>(flag);
        p.originCode = static_cast<uint8_t>(origin);
        // Must list the members in the same order as the loop that writes them; the same holds for
        // large below.
        uint32_t* small[] = {&p.metadataSize, &p.blockSize, &p.metadataCount, &p.sectorSize, &p.extraValue};
        for (size_t i = 0; i < 5; ++i)
            if (!ParseDecimal(u, r[6 + i].first, r[6 + i].second, *small[i])) return false;
        // Written signed, so the unset all-ones value reads back from "-1".
        uint64_t* large[] = {&p.clusterBase, &p.start, &p.size, &p.metadataPosition, &p.extraPosition};
        for (size_t i = 0; i < 5; ++i) {
            int64_t v = 0;
            if (!ParseDecimal(u, r[11 + i].first, r[11 + i].second, v)) return false;
            *large[i] = static_cast<uint64_t>(v);
        }
        ++m_result.itemsRead;
        // Tested even when the device size is unknown, because start + size would wrap past 64
        // bits. A size stored as "-1" is caught by the first half.
        if (p.size == UINT64_MAX || p.size > UINT64_MAX - p.start)
            return refuse(Tag::TAP, p.start, fmt::format("{}: its size {} cannot be", p.name, p.size));
        // Just the start is checked: a partition that begins on the device but claims to run past
        // its end is kept.
        if (m_deviceSize != 0 && p.start >= m_deviceSize)
            return refuse(Tag::TAP, p.start, fmt::format("{} starts past {}", p.name, deviceEnd()));
        // A known record counts as read but not as added. The set keeps its own copy, which also
        // catches two equal records within the file and lets p be moved from below.
        if (!m_known.insert(p).second) return true;
        // Remembers the first foreign path for one warning; the partition is added all the same
        // and keeps that path.
        if (!SamePath(p.devicePath, m_device.path) && m_otherDevice.empty()) m_otherDevice = p.devicePath;
        m_device.partitions.push_back(std::move(p));
        ++m_result.partitionsAdded;
        return true;
    }

    void reportOutcome() {
        using Status = ScanInfoLoadResult::Status;
        // Seven tags give the bits 0 to 6, so the full mask is 127.
        constexpr unsigned kAllSeven = (1u << kTagText.size()) - 1;
        if (!m_otherDevice.empty())
            SendLog(m_log, "warning",
                    fmt::format("{}: saved for the device {}; its partitions are read from {}", m_path, m_otherDevice,
                                m_device.displayName.empty() ? m_device.path : m_device.displayName),
                    kLevelWarning);
        if (m_unknownTypes)
            SendLog(m_log, "warning", fmt::format("{}: {} carving hit(s) of an unknown file type skipped", m_path,
                                                  m_unknownTypes),
                    kLevelWarning);
        // Refused items bring a warning but do not change the status; a file with some of them can
        // still be Complete.
        for (size_t t = 0; t < m_refused.size(); ++t)
            if (m_refused[t].count)
                SendLog(m_log, "warning",
                        fmt::format("{}: {} item(s) of record \"{}\" refused, the first at offset {}: {}", m_path,
                                    m_refused[t].count, kTagText[t], m_refused[t].firstOffset, m_refused[t].reason),
                        kLevelWarning);
        if (m_recordsRead > 0 && m_lastOk && m_seen == kAllSeven) {
            m_result.status = Status::Complete;
            if (m_garbageAfter)
                SendLog(m_log, "warning",
                        fmt::format("{}: {} byte(s) after the last record ignored", m_path, m_size - m_pos),
                        kLevelWarning);
            return;
        }
        m_result.status = Status::Partial;
        // A reason recorded at the point of failure goes first; the others are worked out from the
        // flags when reading simply ended.
        std::string reason = m_stopReason;
        if (reason.empty()) {
            if (m_recordsRead == 0) reason = "no record after the header";
            else if (m_garbageAfter) reason = "no record starts there";
            else {
                std::string missing;
                for (size_t t = 0; t < kTagText.size(); ++t)
                    if (!(m_seen & (1u << t))) missing += fmt::format("{}\"{}\"", missing.empty() ? "" : ", ", kTagText[t]);
                reason = "the file ends before the record(s) " + missing;
            }
        }
        LogOpenFailed(m_log, "error", m_path, kLevelError);
        SendLog(m_log, "error",
                fmt::format("{}: reading stopped at byte {}: {}; {} item(s) and {} partition(s) read before are kept",
                            m_path, m_pos, reason, m_result.itemsAdded, m_result.partitionsAdded),
                kLevelError);
    }

    DeviceRecord& m_device;
    const std::string& m_path;
    ReportTarget* m_log;
    ScanInfoLoadResult& m_result;
    File m_file;
    uint64_t m_size = 0;
    uint32_t m_sector = 512;
    uint8_t m_key = 0;
    // Counted in bytes from the start of the file, whereas positions inside a window are in units
    // of two bytes.
    uint64_t m_pos = 0;
    std::vector<uint8_t> m_buffer;
    int m_readError = 0;
    unsigned m_seen = 0;
    unsigned m_recordsRead = 0;
    // Starts false, so a file with nothing but a header does not pass as complete.
    bool m_lastOk = false;
    bool m_garbageAfter = false;
    std::string m_stopReason;
    std::string m_otherDevice;
    std::size_t m_unknownTypes = 0;
    std::set<PartitionRecord, PartitionLess> m_known;
    // Initialised from m_device, which therefore has to be declared before it.
    const uint64_t m_deviceSize = m_device.size;  // 0: unknown, nothing is refused for its place
    struct Refused {
        std::size_t count = 0;
        uint64_t firstOffset = 0;
        std::string reason;
    };
    // One entry per Tag, indexed by its value.
    std::array<Refused, kTagText.size()> m_refused;
};

}  // namespace

uint8_t ChooseScanInfoKey() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // Keeps the divisor of the remainder below above zero: at second 0 the value 15 is used.
    unsigned s = local.tm_sec > 0 ? static_cast<unsigned>(local.tm_sec) : 15;
    std::random_device random;
    // At second 40 the key lies between 128 and 167. With tm_sec at most 60 it stays at or below
    // 187, so it fits one byte.
    return static_cast<uint8_t>(128 + random() % s);
}

std::string ScanInfoRefusalText(const DeviceRecord& device, const WriteVerdict& verdict) {
    switch (verdict.kind) {
        case WriteVerdict::Kind::Allowed: return {};
        case WriteVerdict::Kind::Source:
            return fmt::format("{}: this file is read as the device {}; it is not overwritten", verdict.target,
                               device.displayName.empty() ? device.path : device.displayName);
        default: return "Save scan information: " + verdict.text() + "; it is not written there";
    }
}

// Writes the header and all seven records, then syncs. The results of the single writes are not
// looked at, because a failure stays in out and is tested once before returning.
bool SaveScanInformation(const DeviceRecord& device, const std::string& path, ReportTarget* log,
                         std::optional<uint8_t> chosenKey, bool allowSameDevice) {
    File file;
    WriteVerdict verdict;
    // Two kinds of failure are kept apart: a refusal by the guard is explained in words, any other
    // with the system's error.
    if (!WriteGuard(device, allowSameDevice).open(path, File::Mode::CreateAlways, file, &verdict)) {
        if (verdict.refused()) SendLog(log, "error", ScanInfoRefusalText(device, verdict), kLevelError);
        else LogOpenFailed(log, "error", path, kLevelError, file.error());
        return false;
    }
    const uint8_t key = chosenKey ? *chosenKey : ChooseScanInfoKey();
    ScrambledFile out(file, kScanInfoHeaderMask);
    ByteWriter text;
    AppendAscii(text, kHeaderTag);
    text.u16le(';');
    AppendNumber(text, static_cast<unsigned>(key));  // ends with the ";" before the end mark
    AppendAscii(text, kEnd);
    out.write(text);
    // Only after the header is written: the reader needs the fixed mask there to learn this key.
    out.setKey(key);

    const ScanResults& scan = device.scan;
    auto pair = [](ByteWriter& t, int64_t k, uint32_t v) {
        AppendNumber(t, k);
        AppendNumber(t, v);
    };
    WriteMapRecord(out, Tag::EOD, scan.extInodeRuns, pair);
    WriteMapRecord(out, Tag::EIR, scan.extDirBlocks, pair);
    WriteMapRecord(out, Tag::ROD, scan.reiserLeafBlocks, pair);
    WriteMapRecord(out, Tag::XOD, scan.xfsInodeRuns, pair);
    WriteMapRecord(out, Tag::XIR, scan.xfsDirBlocks, pair);
    // The offset is written unsigned, as Loader::store parses it for this record, while the keys
    // of the other maps are signed.
    WriteMapRecord(out, Tag::TYP, scan.carvingHits, [](ByteWriter& t, int64_t k, const CarvingHit& hit) {
        AppendNumber(t, static_cast<uint64_t>(k));
        AppendNumber(t, hit.typeCode);
        AppendNumber(t, hit.size);
    });

    // Written out by hand, since the partitions are not a map and some are left out.
    AppendAscii(text, kTagText[static_cast<size_t>(Tag::TAP)]);
    text.u16le(';');
    out.write(text);
    bool changed = false;
    for (const PartitionRecord& p : device.partitions) {
        // Partitions with origin code 0 are not saved.
        if (p.originCode == 0) continue;
        // The path is made absolute first, because the folder put in front may itself contain a
        // ";" that has to be replaced.
        text.utf16le(FieldText(StoredDevicePath(p.devicePath), true, changed)).u16le(';');
        text.utf16le(FieldText(p.name, false, changed)).u16le(';');
        text.utf16le(FieldText(p.label, false, changed)).u16le(';');
        text.utf16le(FieldText(p.fileSystem, false, changed)).u16le(';');
        AppendNumber(text, static_cast<int>(p.flag));
        AppendNumber(text, static_cast<int>(p.originCode));
        for (uint32_t v : {p.metadataSize, p.blockSize, p.metadataCount, p.sectorSize, p.extraValue})
            AppendNumber(text, v);
        for (uint64_t v : {p.clusterBase, p.start, p.size, p.metadataPosition, p.extraPosition})
            AppendNumber(text, static_cast<int64_t>(v));
        out.write(text);
    }
    AppendAscii(text, kEnd);
    out.write(text);
    if (changed)
        SendLog(log, "warning",
                fmt::format("{}: \";\" in a partition's path, name, label or file system written as \"{}\"", path,
                            kScanInfoSemicolonStandIn),
                kLevelWarning);

    int error = out.failed() ? out.error() : 0;
    // Data the system could not put on disk shows up at the latest when the file is closed.
    if (!out.failed() && ::fsync(file.fd()) != 0 && errno != EINVAL) error = errno;
    file.close();
    // A failed write counts even if its error number is 0.
    if (out.failed() || error != 0) {
        SendLog(log, "error", fmt::format("Write file failed: {} ({})", path, SystemErrorText(error)), kLevelError);
        return false;
    }
    return true;
}

// True only for a complete file. After a partial one the result is false, yet the items read up to
// that point stay in the device.
bool OpenScanInformation(DeviceRecord& device, const std::string& path, ReportTarget* log,
                         ScanInfoLoadResult* result) {
    ScanInfoLoadResult local;
    ScanInfoLoadResult& r = result ? *result : local;
    // Reset first, so that counts from an earlier load into the same result do not add up.
    r = ScanInfoLoadResult{};
    Loader(device, path, log, r).run();
    return r.status == ScanInfoLoadResult::Status::Complete;
}

}  // namespace quendra
