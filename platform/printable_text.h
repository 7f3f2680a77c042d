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

}  // namespace platform
