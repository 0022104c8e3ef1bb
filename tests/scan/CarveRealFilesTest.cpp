// Carving files written by the programs that write them in the wild, placed at sector offsets
// in random bytes (and some back to back): every one found with its kind, nothing found in the
// random bytes, and with exact ends every file saved byte for byte; a file cut short by the
// next one is reported damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "support/TestSupport.h"

namespace quendra {
namespace {

using test::ReadFileBytes;
using test::TempDir;

struct Placed {
    std::string file;
    std::string kind;      // with exact ends
    std::string quick;     // without (the first member alone names an archive's kind)
    uint64_t offset = 0;
    uint64_t bytes = 0;
    bool cut = false;      // only its first half is there
    uint64_t inner = 0;    // a picture inside it (a thumbnail) that starts a sector: its offset in the file
};

constexpr uint64_t kImageBytes = 8 * 1024 * 1024;

struct RealSamples {
    TempDir dir;
    std::vector<Placed> placed;
    std::filesystem::path image;
    std::string error;

    RealSamples() {
        const auto s = dir.path() / "s";
        test::RunResult r = test::Run({"python3", (test::SourceDir() / "tests/scan/carve_real_samples.py").string(),
                                       s.string()});
        if (r.status != 0) {
            error = "samples: " + r.err;
            return;
        }
        std::mt19937_64 rng(33);
        std::string bytes(kImageBytes, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::istringstream list(r.out);
        std::string line;
        uint64_t pos = 0x4000;
        int n = 0;
        std::vector<Placed> files;
        while (std::getline(list, line)) {
            std::istringstream words(line);
            Placed p;
            words >> p.file >> p.kind >> p.inner;
            p.quick = p.file == "late.docx" ? "ZIP" : p.kind;
            files.push_back(p);
        }
        // A PNG cut in half by the file after it.
        files.insert(files.begin() + 3, Placed{"im.png", "PNG", "PNG", 0, 0, true});
        for (Placed p : files) {
            std::string data = ReadFileBytes(s / p.file);
            if (p.cut) data.resize(data.size() / 2);
            if (pos + data.size() > bytes.size()) {
                error = "image too small";
                return;
            }
            p.offset = pos;
            p.bytes = data.size();
            bytes.replace(pos, data.size(), data);
            placed.push_back(p);
            pos += (data.size() + 511) / 512 * 512;
            // Every third file follows its predecessor directly, the cut one always.
            if (++n % 3 != 0 && !p.cut) pos += 512 * (1 + rng() % 9);
        }
        image = dir.path() / "real.img";
        test::WriteFileBytes(image, bytes);
    }
};

RealSamples& Shared() {
    static RealSamples s;
    return s;
}

nlohmann::json Carve(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {test::QuendraCli(), "carve", Shared().image.string(), "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::RunResult r = test::Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
}

TEST(CarveRealFiles, EveryFileFoundWithItsKindAndNothingInRandomBytes) {
    RealSamples& s = Shared();
    ASSERT_TRUE(s.error.empty()) << s.error;
    nlohmann::json j = Carve({});
    // A thumbnail that starts a sector is a picture of its own here (exact ends take it in).
    std::vector<std::pair<uint64_t, std::string>> want;
    for (const Placed& p : s.placed) {
        want.emplace_back(p.offset, p.quick);
        if (p.inner) want.emplace_back(p.offset + p.inner, "JPG");
    }
    ASSERT_EQ(j["hits"].size(), want.size()) << j.dump(1);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].first);
        EXPECT_EQ(j["hits"][i]["offset"], want[i].first);
        EXPECT_EQ(j["hits"][i]["type"], want[i].second);
    }
}

TEST(CarveRealFiles, ExactEndsSaveEveryFileByteForByte) {
    RealSamples& s = Shared();
    ASSERT_TRUE(s.error.empty()) << s.error;
    TempDir out;
    nlohmann::json j = Carve({"--exact", "--out", out.path().string()});
    ASSERT_EQ(j["hits"].size(), s.placed.size()) << j.dump(1);
    std::map<std::string, std::pair<int, int>> folders;  // type -> folder number, files so far
    int counter = 0;
    for (size_t i = 0; i < s.placed.size(); ++i) {
        const Placed& p = s.placed[i];
        const auto& h = j["hits"][i];
        SCOPED_TRACE(p.file + (p.cut ? " (cut)" : ""));
        EXPECT_EQ(h["offset"], p.offset);
        EXPECT_EQ(h["type"], p.kind);
        const std::string type = h["type"];
        auto [it, fresh] = folders.try_emplace(type, counter, 0);
        if (fresh) ++counter;
        const std::string name =
            "Root/" + type + std::to_string(it->second.first) + "/" + std::to_string(it->second.second++) + "." + type;
        const std::string saved = ReadFileBytes(out.path() / name);
        const std::string source = ReadFileBytes(s.dir.path() / "s" / p.file);
        if (p.cut) {
            EXPECT_EQ(h["damaged"], p.cut);
            EXPECT_GE(saved.size(), p.bytes);
            EXPECT_EQ(saved.compare(0, p.bytes, source, 0, p.bytes), 0);
        } else {
            EXPECT_EQ(h["damaged"], false);
            EXPECT_EQ(h["length"], p.bytes);
            EXPECT_TRUE(saved == source) << name << ": " << saved.size() << " bytes, source " << source.size();
        }
    }
}

// An office document is a ZIP archive: asked for ZIP alone, every archive comes back as ZIP;
// asked for office documents alone, exact ends find the one whose directory alone tells.
TEST(CarveRealFiles, ArchiveKindsAndTheirGeneralType) {
    RealSamples& s = Shared();
    ASSERT_TRUE(s.error.empty()) << s.error;
    auto files = [](const nlohmann::json& j) {
        std::vector<std::pair<uint64_t, std::string>> out;
        for (const auto& h : j["hits"]) out.emplace_back(h["offset"], h["type"]);
        return out;
    };
    std::vector<std::pair<uint64_t, std::string>> zips, office;
    for (const Placed& p : s.placed) {
        if (p.kind == "ZIP" || p.kind == "DOCX-XLSX-PPTX" || p.kind == "ODT-ODS-ODP" || p.kind == "EPUB" ||
            p.kind == "JAR-APK")
            zips.emplace_back(p.offset, "ZIP");
        if (p.kind == "DOCX-XLSX-PPTX") office.emplace_back(p.offset, p.kind);
    }
    ASSERT_EQ(office.size(), 2u);
    EXPECT_EQ(files(Carve({"--types", "ZIP"})), zips);
    EXPECT_EQ(files(Carve({"--types", "XLSX", "--exact"})), office);
    // Without exact ends the first member must tell: the late one is not seen.
    EXPECT_EQ(files(Carve({"--types", "DOCX"})), decltype(office){office[0]});
}

}  // namespace
}  // namespace quendra
