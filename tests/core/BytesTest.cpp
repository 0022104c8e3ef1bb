/*
 * Checks bounded reads on a nine-byte buffer, then conversion between the ANSI code page and
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "core/Bytes.h"
#include "platform/CodePage.h"

using namespace quendra;

TEST(Bytes, ReadsBothByteOrdersAndNeverLeavesTheBuffer) {
    const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
    Bytes b(raw, sizeof raw);
    EXPECT_EQ(b.u16le(0), 0x0201);
    EXPECT_EQ(b.u32be(0), 0x01020304u);
    EXPECT_EQ(b.u64le(0), 0x0807060504030201ull);
    EXPECT_EQ(b.u24be(1), 0x020304u);
    EXPECT_EQ(b.u8(8), 0xFF);
    // Reads that straddle or pass the end give 0, including offsets that would wrap.
    EXPECT_EQ(b.u32le(6), 0u);
    // Adding the 8 bytes of the read to this offset wraps round to 5, which a plain end <= size
    // check would accept.
    EXPECT_EQ(b.u64be(UINT64_MAX - 2), 0u);
    EXPECT_TRUE(b.sub(8, 2).empty());
    EXPECT_TRUE(b.sub(UINT64_MAX, 1).empty());
    EXPECT_EQ(b.sub(2, 3).u8(0), 0x03);
    // Only two of the 100 bytes asked for exist and neither is zero, so the string ends with the
    // buffer.
    EXPECT_EQ(b.cstr(7, 100), std::string("\x08\xFF"));
}

TEST(CodePage, DecodesTheAnsiSettingAndReplacesBrokenBytes) {
    ASSERT_TRUE(SetAnsiCodePage("CP936"));
    EXPECT_EQ(AnsiToUtf8("\xC4\xE3\xBA\xC3"), "\xE4\xBD\xA0\xE5\xA5\xBD");  // 你好
    EXPECT_EQ(Utf8ToAnsi("\xE4\xBD\xA0"), "\xC4\xE3");
    EXPECT_FALSE(SetAnsiCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_EQ(AnsiCodePage(), "CP936");
    EXPECT_TRUE(IsValidUtf8("abc\xE4\xBD\xA0"));
    EXPECT_FALSE(IsValidUtf8("a\xC3"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(SanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}
