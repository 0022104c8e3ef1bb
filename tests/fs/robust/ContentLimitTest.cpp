// The content readers stop at what the sink keeps: a viewer loading the first bytes of a huge
// (or hugely damaged) file must not read the rest of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "fs/Content.h"
#include "fs/robust/RobustSupport.h"
#include "support/TestSupport.h"

namespace quendra::test {
namespace {

class KeepingSink final : public ContentSink {
public:
    explicit KeepingSink(uint64_t keep) : bytes(keep, '\0') {}
    bool write(uint64_t offset, const uint8_t* data, size_t length) override {
        end = std::max<uint64_t>(end, offset + length);
        for (size_t i = 0; i < length && offset + i < bytes.size(); ++i) bytes[offset + i] = static_cast<char>(data[i]);
        return true;
    }
    uint64_t limit() const override { return bytes.size(); }
    std::string bytes;
    uint64_t end = 0;  // furthest byte handed over
};

// The content of the entry at path (below Root) as a sink keeping keep bytes receives it;
// end: the furthest byte the reader handed over.
std::string ReadKept(AnalysedImage& a, const std::string& path, uint64_t keep, uint64_t& end) {
    EntryRef ref = FindEntryByPath(a.ctx, a.kind, "Root/" + path);
    EXPECT_FALSE(IsNull(ref)) << path;
    if (IsNull(ref)) return {};
    DeviceHandle handle(&a.device);
    EXPECT_TRUE(OpenDevice(handle));
    ContentContext cc;
    cc.device = &handle;
    cc.analysis = &a.ctx;
    KeepingSink sink(keep);
    std::visit(
        [&](auto* e) {
            using E = std::remove_pointer_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ExtEntry>) WriteExtContent(cc, *e, sink);
            if constexpr (std::is_same_v<E, XfsEntry>) WriteXfsContent(cc, *e, sink);
            if constexpr (std::is_same_v<E, ReiserEntry>)
                for (const auto& item : e->dataItems)
                    if (item.fileOffset == 1) WriteReiserContent(cc, *e, item, sink);
        },
        ref);
    CloseDevice(handle);
    end = sink.end;
    return sink.bytes;
}

TEST(ContentLimit, ReadersStopAtTheSinkLimit) {
    TempDir dir;
    auto files = MakeSourceTree(dir / "tree");
    ASSERT_TRUE(MakeXfsSource(dir / "xfs.img", dir / "tree", 5));
    ASSERT_TRUE(UnpackReiserFixture(dir / "reiser.img"));
    struct Case {
        std::string image, path;
        uint64_t size;
        uint64_t block;  // a reader may finish the block it is in
    };
    const Case cases[] = {
        {"xfs.img", "big/one.bin", files.at("big/one.bin").size(), 0},
        {"reiser.img", "work/projects/alpha/data.csv", 2097153, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        AnalysedImage a;
        AnalyseImage(a, dir / c.image);
        ASSERT_TRUE(a.ok);
        uint64_t end = 0;
        std::string whole = ReadKept(a, c.path, c.size, end);
        ASSERT_EQ(whole.size(), c.size);
        constexpr uint64_t kKeep = 8192;
        std::string kept = ReadKept(a, c.path, kKeep, end);
        EXPECT_LE(end, kKeep + c.block) << "read on past the sink's limit";
        EXPECT_EQ(kept, whole.substr(0, kKeep));
    }
    AnalysedImage x;
    AnalyseImage(x, dir / "xfs.img");
    uint64_t end = 0;
    EXPECT_EQ(ReadKept(x, "big/one.bin", files.at("big/one.bin").size(), end), files.at("big/one.bin"));
}

}  // namespace
}  // namespace quendra::test
