// Every command that reports something a script would want says it as one JSON document with
// --json: parsed here by a JSON parser, with the figures checked against what was made.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

// A 1x1 PNG, whole: a carving hit with its own end.
const unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
    0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// The length is passed explicitly because the bytes hold zeros: built from the pointer alone, the
// string would stop at index 8 instead of taking all 70 bytes.
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

// Parsing runs with exceptions off, so bad output gives a discarded value and a test failure
// showing both streams, not a throw. The parser also rejects anything but whitespace after the
// first document, which is what holds a command to printing exactly one. The failure does not stop
// the caller, which goes on with the discarded value.
json Parse(const RunResult& r) {
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out.substr(0, 400) << "\n" << r.err;
    return doc;
}

// One ext4 image is built from three known files and every command that needs an image runs on it,
// writing its results beside it in the temporary directory. An ASSERT on the exit status comes
// before each detailed parse, so a failed command ends the test with its own error text.
TEST(JsonOutput, EveryReportingCommandPrintsOneDocument) {
    TempDir tmp;
    fsys::create_directories(tmp / "src/d");
    WriteRandom(tmp / "src/d/a.bin", 5000, 3);
    WriteFileBytes(tmp / "src/small.txt", "small");
    WriteFileBytes(tmp / "src/p.png", kPng);
    const std::string image = (tmp / "e.img").string();
    ASSERT_TRUE(MakeExtImage(image, tmp / "src", {"-t", "ext4", "-b", "4096"}, 8192));
    const std::string q = QuendraCli();

    RunResult stat = test::Run({q, "stat", "--json", image, "-p", "0", "Root/d/a.bin", "Root/small.txt"});
    ASSERT_EQ(stat.status, 0) << stat.err;
    json s = Parse(stat);
    EXPECT_EQ(s["files"], 2);
    // 5000 bytes of a.bin and the 5 of "small".
    EXPECT_EQ(s["bytes"], 5005);
    // Stops here on a wrong count, since the entries are indexed next, in the order the paths were
    // given.
    ASSERT_EQ(s["entries"].size(), 2u);
    EXPECT_EQ(s["entries"][0]["path"], "Root/d/a.bin");
    EXPECT_EQ(s["entries"][0]["size"], 5000);
    EXPECT_EQ(s["entries"][0]["kind"], "File");
    EXPECT_GT(s["entries"][0]["id"].get<uint64_t>(), 0u);
    EXPECT_TRUE(s["entries"][0].contains("mtime"));

    RunResult save = test::Run({q, "save", "--json", image, "-p", "0", "--out", (tmp / "saved").string()});
    ASSERT_EQ(save.status, 0) << save.err;
    json v = Parse(save);
    // The report is compared with what really landed on disk, counted by walking the output
    // directory.
    uint64_t files = 0, bytes = 0;
    for (const auto& e : fsys::recursive_directory_iterator(tmp / "saved"))
        if (e.is_regular_file()) ++files, bytes += e.file_size();
    EXPECT_EQ(v["saved"], files);
    EXPECT_EQ(v["failed"], 0);
    EXPECT_EQ(v["bytes"], bytes);
    // A floor of 5000 + 5 + 70 = 5075 bytes, so that an empty save with a matching report of zero
    // cannot pass.
    EXPECT_GE(bytes, 5000 + 5 + kPng.size());
    EXPECT_EQ(v["incomplete"].size(), 0u);

    RunResult carve = test::Run({q, "carve", image, "--types", "PNG", "--json", "--out", (tmp / "carved").string()});
    ASSERT_EQ(carve.status, 0) << carve.err;
    json c = Parse(carve);
    ASSERT_GE(c["hits"].size(), 1u);
    EXPECT_EQ(c["hits"][0]["type"], "PNG");
    EXPECT_GE(c["saved"]["saved"].get<unsigned>(), 1u);
    EXPECT_EQ(c["saved"]["errors"], 0);
    // Without --json the hits are listed as text, one a line.
    RunResult listed = test::Run({q, "carve", image, "--types", "PNG"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(listed.out.rfind("PNG ", 0), 0u) << listed.out;
    // The spaces on both sides keep the offset from matching inside a longer number, as 4096 would
    // in 14096.
    EXPECT_NE(listed.out.find(" " + std::to_string(c["hits"][0]["offset"].get<uint64_t>()) + " "), std::string::npos)
        << listed.out;

    RunResult hex = test::Run({q, "hexdump", "--json", image, "--offset", "1024", "--length", "4"});
    ASSERT_EQ(hex.status, 0) << hex.err;
    json h = Parse(hex);
    EXPECT_EQ(h["offset"], 1024);
    EXPECT_EQ(h["length"], 4);
    // Two hex digits a byte: 4 bytes give 8 characters.
    EXPECT_EQ(h["bytes"].get<std::string>().size(), 8u);

    RunResult backup = test::Run({q, "backup", "--json", image, "--start", "0", "--size", "64K", "--to",
                                  (tmp / "b.img").string(), "--new"});
    ASSERT_EQ(backup.status, 0) << backup.err;
    json b = Parse(backup);
    // 64K is 64 * 1024.
    EXPECT_EQ(b["size"], 65536);
    EXPECT_EQ(b["errors"], 0);
    EXPECT_EQ(b["complete"], true);

    RunResult free = test::Run({q, "freespace", "--json", image, "-p", "0", "--out", (tmp / "free.bin").string()});
    ASSERT_EQ(free.status, 0) << free.err;
    json f = Parse(free);
    EXPECT_EQ(f["bytes"], fsys::file_size(tmp / "free.bin"));
    // Without this, an empty output file and a reported 0 would agree.
    EXPECT_GT(f["bytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(f["complete"], true);

    // The ones that had --json before, still one document each.
    const std::vector<std::vector<std::string>> others = {
        {"partitions", "--json", image},
        {"ls", "--json", image, "-p", "0"},
        {"quickscan", "--json", image},
        {"scan", "--json", image, "-p", "0"},
        {"region", "--json", image, "--start", "0", "--size", "4M"},
        {"raid-grid", "--json", "--raid-type", "5", "--members", "3"},
    };
    // Only the exit status and the shape are checked here. The trace names the subcommand, as the
    // loop shares its expectations among all of them.
    for (const auto& args : others) {
        std::vector<std::string> argv = {q};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = test::Run(argv);
        SCOPED_TRACE(args.front());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Parse(r).is_object());
    }
}

}  // namespace
}  // namespace quendra::test
