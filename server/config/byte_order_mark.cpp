/*
 * Returns a narrower view past the mark; no bytes are copied.
 */
#include "server/config/byte_order_mark.h"

std::string_view withoutByteOrderMark(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (text.substr(0, mark.size()) == mark)
        text.remove_prefix(mark.size());
    return text;
}
