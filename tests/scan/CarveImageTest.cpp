// Carving an image built from real files of every type: offsets and types exact, lengths by
// rule, and with --exact the saved files equal to their sources.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace quendra {
namespace {

using test::MustRun;
using test::ReadFileBytes;
using test::TempDir;

struct Placed {
    std::string file;   // sample name
    std::string type;   // expected type name
    uint64_t offset = 0;
    uint64_t bytes = 0;
    bool stated = false;  // the header states the length (non-exact runs use it)
    bool exact = true;    // --exact saves exactly the file
    bool partOnly = false;  // found only through the exact-ends path
};

constexpr uint64_t kImageBytes = 3 * 1024 * 1024;

// Made once per test binary.
struct Samples {
    TempDir dir;
    std::vector<Placed> placed;
    std::filesystem::path image;
    bool ok = false;

    Samples() {
        const auto s = dir.path() / "s";
        std::filesystem::create_directories(s / "isotree");
        if (!MustRun({"python3", (test::SourceDir() / "tests/scan/carve_samples.py").string(), s.string()})) return;
        const std::string src = (s / "src.png").string();
        if (!MustRun({"convert", "-size", "120x80", "gradient:navy-orange", "-swirl", "90", src})) return;
        for (const auto& [name, geometry] : std::vector<std::pair<std::string, std::string>>{
                 {"a.jpg", "JPG:"}, {"a.png", "PNG:"}, {"a.gif", "GIF:"}, {"a.tif", "TIFF:"}, {"a.psd", "PSD:"},
                 {"a.bmp", "BMP3:"}})
            if (!MustRun({"convert", src, geometry + (s / name).string()})) return;
        test::WriteFileBytes(s / "a.ps", "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (carved) show "
                                         "showpage\n");
        if (!MustRun({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                      "-sOutputFile=" + (s / "a.pdf").string(), (s / "a.ps").string()}))
            return;
        test::WriteFileBytes(s / "isotree/readme.txt", std::string(5000, 'i'));
        if (!MustRun({"genisoimage", "-quiet", "-V", "CARVE", "-o", (s / "a.iso").string(), (s / "isotree").string()}))
            return;
        // A compound file with two streams, one of them past the mini-stream cutoff.
        test::WriteFileBytes(s / "isotree/notes.txt", std::string(300, 'n'));
        if (!MustRun({"gsf", "createole", (s / "sample.doc").string(), (s / "isotree/notes.txt").string(),
                      (s / "isotree/readme.txt").string()}))
            return;
        // RTF from its Perl writer: groups, escaped braces and backslashes in the text.
        if (!MustRun({"perl", "-MRTF::Writer", "-e",
                      "my $r = RTF::Writer->new_to_file($ARGV[0]); $r->prolog('title' => 'carved');"
                      "$r->paragraph(\\'\\b', 'Braces {like these} and a \\\\ stay text. ', 'word ' x 300);"
                      "$r->close;",
                      (s / "sample.rtf").string()}))
            return;

        // type, exact-capable, stated by the header
        const std::vector<std::tuple<std::string, std::string, bool, bool>> kinds = {
            {"a.jpg", "JPG", true, false},          {"a.png", "PNG", true, false},
            {"a.gif", "GIF", true, false},          {"a.tif", "TIF", true, false},
            {"a.psd", "PSD", true, false},          {"a.bmp", "BMP", true, true},
            {"sample.rm", "RM", true, false},       {"sample.swf", "SWF", true, true},
            {"plain.swf", "SWF", true, true},
            {"sample.rmvb", "RMVB", true, false},   {"sample.asf", "ASF", true, true},
            {"sample.wma", "WMA", true, true},      {"sample.mpg", "MPG", true, false},
            {"sample.avi", "AVI", true, true},      {"sample.mp4", "MP4", true, false},
            {"sample.3gp", "3GP", true, false},     {"sample.wav", "WAV", true, true},
            {"sample.mov", "MOV", true, false},     {"sample.mts", "MTS", true, false},
            {"sample.mdb", "MDB", false, false},    {"sample.xml", "XML", true, false},
            {"sample.rtf", "RTF", true, false},     {"a.iso", "ISO", true, true},
            {"a.pdf", "PDF", true, false},          {"sample.doc", "DOC-XLS-PPT", true, false},
            {"sample.docx", "DOCX-XLSX-PPTX", true, false}, {"sample.rar", "RAR", true, false},
            {"folder-first.zip", "ZIP", true, false},       {"sample.chm", "CHM", true, false},
            {"sample.lnk", "LNK", true, false},             {"ordinary.zip", "ZIP", true, false},
        };
        std::string bytes(kImageBytes, '\0');
        uint64_t pos = 0x10000;
        int n = 0;
        for (const auto& [file, type, exact, stated] : kinds) {
            std::string data = ReadFileBytes(s / file);
            // Only exact runs take an uncompressed movie.
            Placed p{file, type, pos, data.size(), stated, exact, file == "plain.swf"};
            if (pos + data.size() > bytes.size()) return;
            bytes.replace(pos, data.size(), data);
            placed.push_back(p);
            pos += (data.size() + 511) / 512 * 512;
            // Every third file follows its predecessor directly; the others after a gap of
            // sectors, some filled with text.
            if (++n % 3 != 0) {
                const uint64_t gap = 512 * (1 + n % 4);
                if (n % 2) bytes.replace(pos, gap, std::string(gap, 'g'));
                pos += gap;
            }
        }
        image = dir.path() / "mixed.img";
        test::WriteFileBytes(image, bytes);
        ok = true;
    }
};

Samples& Shared() {
    static Samples s;
    return s;
}

nlohmann::json Carve(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {test::QuendraCli(), "carve", Shared().image.string(), "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

// The carved tree's names: one folder per type (numbered in order of creation), files by count.
std::vector<std::string> SavedNames(const std::vector<std::string>& types) {
    std::map<std::string, std::pair<int, int>> folders;  // type -> folder number, files so far
    int counter = 0;
    std::vector<std::string> out;
    for (const auto& t : types) {
        auto [it, fresh] = folders.try_emplace(t, counter, 0);
        if (fresh) ++counter;
        out.push_back("Root/" + t + std::to_string(it->second.first) + "/" + std::to_string(it->second.second++) +
                      "." + t);
    }
    return out;
}

TEST(CarveImage, EveryPlacedFileAtItsOffsetWithItsType) {
    Samples& s = Shared();
    ASSERT_TRUE(s.ok);
    nlohmann::json j = Carve({});
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["range"]["start"], 0u);
    EXPECT_EQ(j["range"]["size"], kImageBytes);
    std::vector<Placed> want;
    for (const auto& p : s.placed)
        if (!p.partOnly) want.push_back(p);
    ASSERT_EQ(j["hits"].size(), want.size()) << j.dump(1);
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& h = j["hits"][i];
        SCOPED_TRACE(want[i].file);
        EXPECT_EQ(h["offset"], want[i].offset);
        EXPECT_EQ(h["type"], want[i].type);
        const uint64_t next = i + 1 < want.size() ? want[i + 1].offset : kImageBytes;
        // The header's size where it states one (ISO: the volume; SWF: the inflated movie),
        // else up to the next hit.
        if (want[i].stated) {
            if (want[i].type != "SWF") {
                EXPECT_EQ(h["size"], want[i].bytes);
            }
            EXPECT_EQ(h["length"], h["size"]);
        } else {
            EXPECT_EQ(h["size"], 0u);
            EXPECT_EQ(h["length"], next - want[i].offset);
        }
    }
}

TEST(CarveImage, ExactEndsSaveTheFilesAsTheyWere) {
    Samples& s = Shared();
    ASSERT_TRUE(s.ok);
    TempDir out;
    nlohmann::json j = Carve({"--exact", "--out", out.path().string()});
    ASSERT_EQ(j["hits"].size(), s.placed.size()) << j.dump(1);
    std::vector<std::string> types;
    for (const auto& h : j["hits"]) types.push_back(h["type"]);
    std::vector<std::string> names = SavedNames(types);
    for (size_t i = 0; i < s.placed.size(); ++i) {
        const Placed& p = s.placed[i];
        SCOPED_TRACE(p.file);
        const auto& h = j["hits"][i];
        EXPECT_EQ(h["offset"], p.offset);
        EXPECT_EQ(h["type"], p.type);
        const std::string source = ReadFileBytes(Shared().dir.path() / "s" / p.file);
        const std::string saved = ReadFileBytes(out.path() / names[i]);
        if (p.exact) {
            EXPECT_EQ(h["length"], p.bytes);
            EXPECT_TRUE(saved == source) << names[i] << " " << saved.size() << " bytes, source " << source.size();
        } else {
            EXPECT_GE(saved.size(), source.size());
            EXPECT_TRUE(saved.compare(0, source.size(), source) == 0) << names[i];
        }
    }
}

TEST(CarveImage, TypesOptionAndUsage) {
    Samples& s = Shared();
    ASSERT_TRUE(s.ok);
    nlohmann::json j = Carve({"--types", "png,DOCX,wma"});
    std::vector<std::string> types;
    for (const auto& h : j["hits"]) types.push_back(h["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"PNG", "WMA", "DOCX-XLSX-PPTX"}));
    // A WMA is an ASF file: with only ASF asked for, both come back as ASF; an RM is not
    // taken for an RMVB.
    j = Carve({"--types", "ASF"});
    ASSERT_EQ(j["hits"].size(), 2u);
    EXPECT_EQ(j["hits"][0]["type"], "ASF");
    EXPECT_EQ(j["hits"][1]["type"], "ASF");
    j = Carve({"--types", "RMVB"});
    ASSERT_EQ(j["hits"].size(), 1u);
    EXPECT_EQ(j["hits"][0]["type"], "RMVB");

    test::RunResult bad = test::Run({test::QuendraCli(), "carve", s.image.string(), "--types", "JPG,NOPE"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("NOPE"), std::string::npos);
    test::RunResult missing = test::Run({test::QuendraCli(), "carve", (s.dir.path() / "none.img").string()});
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace quendra
