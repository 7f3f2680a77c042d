/*
 * Tests printableText and printableUtf8 with table rows and loops over every byte value.
 * printableText turns bytes 0x00 to 0x1F, 0x7F and 0x80 to 0x9F into \xHH with uppercase hex and
 * passes every other byte unchanged, backslashes and bytes from 0xA0 up included. printableUtf8
 * escapes the same way but reads each byte as a Latin-1 letter and writes 0xA0 to 0xFF as UTF-8.
 */
#include "platform/printable_text.h"

#include <gtest/gtest.h>

#include <string>

using platform::printableText;
using platform::printableUtf8;

namespace {

TEST(PrintableText, EscapesControlBytesOnly) {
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
        {"back\\slash \\x41", "back\\slash \\x41"},
        {"\x80\x9b\x9f\xa0\xe9\xff", "\\x80\\x9B\\x9F\xa0\xe9\xff"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(printableText(row.raw), row.printed) << row.printed;
}

TEST(PrintableText, NoControlByteComesOut) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Every byte value appears once; escapes consist of printable ASCII, so only 0x20 to 0x7E or
    // bytes from 0xA0 up may come out.
    for (const char c : printableText(all)) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0) << int(byte);
    }
}

// Every byte comes out as valid UTF-8: ASCII and escapes as printableText has them, each letter
// 0xA0 to 0xFF as the two-byte sequence of the same code point.
TEST(PrintableUtf8, EveryByteGivesValidUtf8OfItsLatin1Letter) {
    for (int b = 0; b < 256; ++b) {
        const std::string raw(1, static_cast<char>(b));
        const std::string text = printableUtf8(raw);
        if (b < 0xA0) {
            EXPECT_EQ(text, printableText(raw)) << b;
            continue;
        }
        ASSERT_EQ(text.size(), 2u) << b;
        const auto lead = static_cast<unsigned char>(text[0]), next = static_cast<unsigned char>(text[1]);
        EXPECT_TRUE((lead == 0xC2 || lead == 0xC3) && (next & 0xC0) == 0x80) << b;
        // Decodes the pair back: for 0xE9 the output is C3 A9, and (0x03 << 6) | 0x29 gives 0xE9.
        EXPECT_EQ(((lead & 0x1F) << 6) | (next & 0x3F), b);
    }
    // Each byte is its own letter, so the UTF-8 bytes C3 A9 come out as C3 83 and C2 A9.
    EXPECT_EQ(printableUtf8("J\xF6rg \x1b caf\xC3\xA9"), "J\xC3\xB6rg \\x1B caf\xC3\x83\xC2\xA9");
}

}  // namespace
