// Text from the network made safe to print on the operator's console and in its logs.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Printable ASCII (0x20 to 0x7E) stays as it is, a backslash becomes two backslashes, and every
// other byte becomes \xNN with two upper-case hex digits: control bytes, DEL and all bytes of
// 0x80 and above, whose meaning depends on a code page the sender does not name (and which a
// terminal in an 8-bit mode takes for C1 controls). The result is printable ASCII only and reads
// back to the original bytes without ambiguity.
std::string printableText(std::string_view raw);

}  // namespace platform
