// The UTF-8 byte-order mark that Windows editors (Notepad) put at the start of a text file.
#pragma once

#include <string_view>

// `text` without a UTF-8 byte-order mark at its start; unchanged when it has none.
std::string_view withoutByteOrderMark(std::string_view text);
