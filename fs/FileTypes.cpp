#include "fs/FileTypes.h"

#include <cctype>

namespace quendra {

std::optional<uint32_t> FileTypeCode(std::string_view name) {
    for (uint32_t c = 0; c < kFileTypeCount; ++c)
        if (kFileTypeNames[c] == name) return c;
    return std::nullopt;
}

const std::vector<FileTypeGroup>& FileTypeGroups() {
    using T = FileType;
    static const std::vector<FileTypeGroup> kGroups = {
        {"图片格式", {T::JPG, T::PNG, T::GIF, T::BMP, T::TIF, T::PSD, T::HEIC, T::CR3, T::WEBP, T::ICO}},
        {"多媒体格式", {T::MOV, T::RM, T::AVI, T::MPG, T::SWF, T::RMVB, T::ASF, T::MTS, T::MP4, T::MKV}},
        {"声音格式", {T::WAV, T::WMA, T::ThreeGP, T::M4A, T::FLAC, T::MP3, T::OGG}},
        {"文档格式", {T::DOC, T::DOCX, T::MDB, T::RTF, T::PDF, T::RAR, T::ZIP, T::ISO, T::XML, T::LNK, T::CHM, T::ODF, T::EPUB,
                        T::JAR, T::SQLITE, T::SEVENZ, T::GZ, T::XZ, T::BZ2}},
    };
    return kGroups;
}

namespace {
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}
}  // namespace

bool ParseFileTypeList(std::string_view list, FileTypeSelection& selection, std::string& bad) {
    FileTypeSelection s;
    s.exactEnds = selection.exactEnds;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string_view item = list.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty()) continue;
        std::string u = Upper(item);
        if (u == "DOC" || u == "XLS" || u == "PPT") u = "DOC-XLS-PPT";
        if (u == "DOCX" || u == "XLSX" || u == "PPTX") u = "DOCX-XLSX-PPTX";
        if (u == "HEIC" || u == "AVIF") u = "HEIC-AVIF";
        if (u == "ODT" || u == "ODS" || u == "ODP" || u == "ODF") u = "ODT-ODS-ODP";
        if (u == "JAR" || u == "APK") u = "JAR-APK";
        if (u == "MKV" || u == "WEBM") u = "MKV-WEBM";
        if (u == "DB" || u == "SQLITE3") u = "SQLITE";
        auto code = FileTypeCode(u);
        if (!code) {
            bad = std::string(item);
            return false;
        }
        s.flags[*code] = 1;
    }
    selection = s;
    return true;
}

}  // namespace quendra
