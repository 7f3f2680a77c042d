// The ban file: lines read into patterns and reported errors, and console bans appended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/config/ban_file.h"
#include "tests/config/temp_folder.h"

namespace {

// Error line numbers count every line from one, comments and blanks included, so the out-of-range
// octet is reported at 7.
TEST(BanFileTest, LinesGivePatternsAndNumberedErrors) {
    const std::string text =
        "\xEF\xBB\xBF" "192.168.0.5\n"  // 1 after a byte-order mark
        "  10.0.*.*  \n"           // 2 blanks trimmed
        "# a comment\n"            // 3
        "\n"                       // 4
        "   \t\n"                  // 5 blank
        "172.16.0.1\r\n"           // 6 CRLF
        "10.0.0.256\n"             // 7 octet past 255
        "1.2.3.4.5\n"              // 8 too many parts
        "1.2.3\n"                  // 9 too few
        "not an address\n"         // 10
        "  # indented comment\n"   // 11
        "*.*.*.*";                 // 12 last line without its newline
    const BanFile parsed = parseBanFile(text);
    // Trimmed blanks, the CR of a CRLF and the byte-order mark must not reach the patterns;
    // wildcard octets pass as they are.
    EXPECT_EQ(parsed.patterns, (std::vector<std::string>{"192.168.0.5", "10.0.*.*", "172.16.0.1", "*.*.*.*"}));
    std::vector<std::pair<int, std::string>> errors;
    // Pairs make a wrong line number fail as plainly as wrong text.
    for (const BanFileError& e : parsed.errors) errors.emplace_back(e.line, e.text);
    EXPECT_EQ(errors, (std::vector<std::pair<int, std::string>>{
                          {7, "10.0.0.256"}, {8, "1.2.3.4.5"}, {9, "1.2.3"}, {10, "not an address"}}));
}

class BanFileAppendTest : public TempFolderTest {};

TEST_F(BanFileAppendTest, AppendsLinesCreatingTheFileAndKeepingHandWrittenLinesApart) {
    BanFile read;
    // A missing file is its own result, not an error, and leaves the patterns empty.
    EXPECT_EQ(readBanFile(path("bans.txt"), read), BanFileRead::missing);
    EXPECT_TRUE(read.patterns.empty());

    ASSERT_TRUE(appendBanLine(path("bans.txt"), "10.0.0.1"));
    EXPECT_EQ(readFile("bans.txt"), "10.0.0.1\n");

    // The last line lacks a newline; the append must add one first or the two addresses would
    // merge into one line.
    writeFile("bans.txt", "# by hand\r\n10.0.0.2");  // no newline at its end
    ASSERT_TRUE(appendBanLine(path("bans.txt"), "10.0.*.3"));
    // The hand-written CRLF stays as written.
    EXPECT_EQ(readFile("bans.txt"), "# by hand\r\n10.0.0.2\n10.0.*.3\n");
    ASSERT_EQ(readBanFile(path("bans.txt"), read), BanFileRead::ok);
    EXPECT_EQ(read.patterns, (std::vector<std::string>{"10.0.0.2", "10.0.*.3"}));
    EXPECT_TRUE(read.errors.empty());

    // A path under a folder that does not exist makes the append return false.
    EXPECT_FALSE(appendBanLine(path("no-such-folder/bans.txt"), "10.0.0.4"));
}

}  // namespace
