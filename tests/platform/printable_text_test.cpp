#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

using platform::printableText;

namespace {

TEST(PrintableText, EscapesEveryByteButPrintableAscii) {
    const struct {
        std::string raw;
        std::string printed;
    } rows[] = {
        {"", ""},
        {"Captain Blackwater 1.5 [A] ~{}", "Captain Blackwater 1.5 [A] ~{}"},
        {"\x1b[2J\nmallory", "\\x1B[2J\\x0Amallory"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x01\x1f\x7f\x20\x7e", "\\x01\\x1F\\x7F ~"},
        {"\r\t\b", "\\x0D\\x09\\x08"},
        {"back\\slash", "back\\\\slash"},
        {"\\x41", "\\\\x41"},  // text that looks like an escape stays distinguishable
        {"\x80\x9b\xe9\xff", "\\x80\\x9B\\xE9\\xFF"},
        {"caf\xc3\xa9", "caf\\xC3\\xA9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(printableText(row.raw), row.printed) << row.printed;
}

TEST(PrintableText, EveryByteComesOutAsPrintableAscii) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char c : printableText(all))
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << int(static_cast<unsigned char>(c));
}

}  // namespace
