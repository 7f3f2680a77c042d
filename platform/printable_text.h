// Text from the network made safe to print on the operator's console and in its logs.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Control bytes become \xNN with two upper-case hex digits: C0 (below 0x20), DEL, and C1 (0x80
// to 0x9F, which a terminal in an 8-bit mode takes for controls: 0x9B starts a sequence).
// Everything else is printable and stays as it is: ASCII, and 0xA0 to 0xFF, the letters of the
// 8-bit code pages that names arrive in.
std::string printableText(std::string_view raw);

// printableText for files read as UTF-8 (the event log, the status file): the letters 0xA0 to
// 0xFF are read in the game's code page, Latin-1 (each byte the code point of its number), and
// written as UTF-8. The result is valid UTF-8 whatever the bytes.
std::string printableUtf8(std::string_view raw);

}  // namespace platform
