#pragma once
// The file types carving looks for: type codes 0..28 (stored in carving hits and scan files),
// their names (dialog texts, carved folder and file names) and the operator's selection.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendra {

inline constexpr uint32_t kFileTypeCount = 29;

enum class FileType : uint32_t {
    JPG = 0, PNG, GIF, TIF, PSD, BMP, RM, SWF, RMVB, ASF, WMA, MPG, AVI, MP4, ThreeGP, WAV, MOV, MTS, MDB,
    XML, RTF, ISO, PDF, DOC, DOCX, RAR, ZIP, CHM, LNK,
};

inline constexpr std::array<std::string_view, kFileTypeCount> kFileTypeNames = {
    "JPG", "PNG", "GIF", "TIF", "PSD", "BMP", "RM",  "SWF", "RMVB", "ASF", "WMA", "MPG", "AVI", "MP4", "3GP",
    "WAV", "MOV", "MTS", "MDB", "XML", "RTF", "ISO", "PDF", "DOC-XLS-PPT", "DOCX-XLSX-PPTX", "RAR", "ZIP", "CHM",
    "LNK"};

// The name of a type code; "" for codes outside 0..28.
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

// A selection from a comma-separated list of type names (case-insensitive; "DOC", "DOCX" and
// "3GP" accepted besides the full names). Fails on an unknown name, which is returned in bad.
bool ParseFileTypeList(std::string_view list, FileTypeSelection& selection, std::string& bad);

}  // namespace quendra
