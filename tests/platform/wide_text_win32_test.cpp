// The text of the wide calls: UTF-8 both ways, and text that is no UTF-8 read as ANSI.
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

using namespace platform;

TEST(WideText, Utf8BothWaysAndOtherTextInTheAnsiCodePage) {
    const struct {
        const char* utf8;
        const wchar_t* wide;
    } rows[] = {
        {"C:\\Games\\LAN", L"C:\\Games\\LAN"},
        {"C:\\Games\\\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB5\\LAN",
         L"C:\\Games\\\u041a\u043e\u0440\u0432\u0430\u043d\u0435\\LAN"},
        {"C:\\users\\\xC5\x81ukasz", L"C:\\users\\\u0141ukasz"},
        {"", L""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(wideText(row.utf8), row.wide) << row.utf8;
        EXPECT_EQ(utf8Text(row.wide), row.utf8) << row.utf8;
    }
    // A byte that cannot start a UTF-8 sequence: the whole text is read as the system reads
    // ANSI text (a path written by an editor that saves in the ANSI code page).
    const std::string ansi = "C:\\Spiele\\K\xF6rvane";
    wchar_t expected[64] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, expected, 64), 0);
    EXPECT_EQ(wideText(ansi), expected);
}
