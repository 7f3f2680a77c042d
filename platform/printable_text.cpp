/*
 * Escapes control bytes as \xNN; printableUtf8 then writes each remaining high byte, read as
 * Latin-1, as two-byte UTF-8.
 */
#include "platform/printable_text.h"

namespace platform {

std::string printableText(std::string_view raw) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes 0x7F to 0x9F fall through to the escape.
        if ((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0) {
            text += c;
        } else {
            text += "\\x";
            // High nibble, then low: 0x1B gives \x1B.
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
        }
    }
    return text;
}

std::string printableUtf8(std::string_view raw) {
    std::string utf8;
    for (const char c : printableText(raw)) {
        const auto byte = static_cast<unsigned char>(c);
        // Escapes are pure ASCII, so only kept bytes 0xA0 to 0xFF get here: 0xE9 gives 0xC3 0xA9.
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

}  // namespace platform
