#pragma once
// The file types carving looks for: type codes (stored in carving hits and scan files; new types
// take the next codes, so older scan files keep their meaning), their names (dialog texts,
// carved folder and file names) and the operator's selection.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

inline constexpr uint32_t kFileTypeCount = 46;

enum class FileType : uint32_t {
    JPG = 0, PNG, GIF, TIF, PSD, BMP, RM, SWF, RMVB, ASF, WMA, MPG, AVI, MP4, ThreeGP, WAV, MOV, MTS, MDB,
    XML, RTF, ISO, PDF, DOC, DOCX, RAR, ZIP, CHM, LNK,
    M4A, HEIC, CR3, ODF, EPUB, JAR, SQLITE, MKV, FLAC, MP3, OGG, SEVENZ, GZ, XZ, BZ2, WEBP, ICO,
};

inline constexpr std::array<std::string_view, kFileTypeCount> kFileTypeNames = {
    "JPG", "PNG", "GIF", "TIF", "PSD", "BMP", "RM",  "SWF", "RMVB", "ASF", "WMA", "MPG", "AVI", "MP4", "3GP",
    "WAV", "MOV", "MTS", "MDB", "XML", "RTF", "ISO", "PDF", "DOC-XLS-PPT", "DOCX-XLSX-PPTX", "RAR", "ZIP", "CHM",
    "LNK", "M4A", "HEIC-AVIF", "CR3", "ODT-ODS-ODP", "EPUB", "JAR-APK", "SQLITE", "MKV-WEBM", "FLAC", "MP3", "OGG",
    "7Z", "GZ", "XZ", "BZ2", "WEBP", "ICO"};

// The name of a type code; "" for a code no type has.
inline std::string_view FileTypeName(uint32_t code) {
    return code < kFileTypeCount ? kFileTypeNames[code] : std::string_view();
}
// The code of a type name (exact, as the dialog and the carved tree spell it).
std::optional<uint32_t> FileTypeCode(std::string_view name);

// The dialog's groups and their types, in the order the type dialog lists them.
struct FileTypeGroup {
    std::string_view name;
    std::vector<FileType> types;
};
const std::vector<FileTypeGroup>& FileTypeGroups();

// One flag per type code, non-zero = look for this type. exactEnds: find each hit's end from
// its own structure where the format allows, and drop headers that fail validation.
struct FileTypeSelection {
    std::array<uint32_t, kFileTypeCount> flags{};
    bool exactEnds = false;

    bool selected(FileType t) const { return flags[static_cast<uint32_t>(t)] != 0; }
    bool selected(uint32_t code) const { return code < kFileTypeCount && flags[code] != 0; }
    void set(FileType t, bool on = true) { flags[static_cast<uint32_t>(t)] = on ? 1 : 0; }
    bool any() const {
        for (uint32_t f : flags)
            if (f) return true;
        return false;
    }
    static FileTypeSelection All() {
        FileTypeSelection s;
        s.flags.fill(1);
        return s;
    }
    bool operator==(const FileTypeSelection&) const = default;
};

// A selection from a comma-separated list of type names (case-insensitive; the short names of
// combined types, such as "DOC", "XLSX", "AVIF" or "APK", accepted besides the full names). Fails on an unknown name, which is returned in bad.
bool ParseFileTypeList(std::string_view list, FileTypeSelection& selection, std::string& bad);

}  // namespace quendra
