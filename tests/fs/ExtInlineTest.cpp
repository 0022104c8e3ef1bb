#include <gtest/gtest.h>

#include <filesystem>

#include "fs/ExtImage.h"
#include "support/TestSupport.h"

using namespace quendra;
using namespace quendra::test;
namespace fs = std::filesystem;

// Content kept in the inode itself (short link targets, inline data) allocates no block; such
// files must still be listed, and their bytes come from the inode, not from blocks their bytes
// happen to name.
TEST(ExtInline, ShortLinksAndInlineDataAreListedAndReadFromTheInode) {
    TempDir tmp;
    fs::path src = tmp / "src", img = tmp / "fs.img";
    fs::create_directories(src / "small-dir");
    WriteFileBytes(src / "small.txt", "hello inline world\n");
    WriteFileBytes(src / "small-dir" / "inner.txt", "in a directory held inline\n");
    fs::create_symlink("small.txt", src / "link");
    ASSERT_TRUE(MakeExtImage(img, src, {"-t", "ext4", "-O", "inline_data"}, 8192));

    auto tree = ListExtTree(AnalyseExtImage(img)->ctx);
    ASSERT_TRUE(tree.count("Root/link"));
    EXPECT_EQ(tree.at("Root/link").size, 9u);
    ASSERT_TRUE(tree.count("Root/small-dir/inner.txt"));

    struct Case {
        const char* path;
        std::string bytes;
    };
    for (const Case& c : {Case{"Root/link", "small.txt"}, Case{"Root/small.txt", "hello inline world\n"},
                          Case{"Root/small-dir/inner.txt", "in a directory held inline\n"}}) {
        RunResult r = quendra::test::Run({QuendraCli(), "cat", img.string(), "-p", "0", c.path});
        EXPECT_EQ(r.status, 0) << c.path << r.err;
        EXPECT_EQ(r.out, c.bytes) << c.path;
    }
}
