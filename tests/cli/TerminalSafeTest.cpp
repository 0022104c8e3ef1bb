// Names from the disk reach the terminal through one filter; plain runs are copied in one go,
// so every kind of byte is checked at the start, middle and end of a name.
#include <gtest/gtest.h>

#include "cli/CliTarget.h"

namespace quendra::cli {
namespace {

TEST(TerminalSafeTest, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"bell\x07", "bell\\x07"},
        {"a\x7f" "b", "a\\x7fb"},
        {"tab\there\n", "tab\\x09here\\x0a"},
        {"\xc2\x9b" "csi", "\\xc2\\x9bcsi"},          // C1 control in UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"},                // valid two-byte
        {"\xe2\x82\xac" "1", "\xe2\x82\xac" "1"},      // valid three-byte
        {"x\xf0\x9f\x98\x80y", "x\xf0\x9f\x98\x80y"},  // valid four-byte
        {"bad\xff", "bad\\xff"},
        {"\xc3", "\\xc3"},                              // cut short at the end
        {"\xe0\x80\x80z", "\\xe0\\x80\\x80z"},          // overlong: each byte on its own
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
        std::string appended = "prefix/";
        AppendTerminalSafe(appended, c.in);
        EXPECT_EQ(appended, "prefix/" + c.out) << c.in;
    }
}

}  // namespace
}  // namespace quendra::cli
