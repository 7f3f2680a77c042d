/*
 * Converts between the UTF-8 the program carries and the UTF-16 of the wide system calls. Each
 * direction first measures the output, then converts into a buffer of exactly that size.
 */
#include "platform/wide_text.h"

#include "platform/windows_api.h"

namespace platform {

namespace {

// The conversion into `wide`; false when `codePage` cannot read `text` as it stands.
bool convert(UINT codePage, DWORD flags, const std::string& text, std::wstring& wide) {
    // The explicit length, not -1, keeps the terminator out of the result and keeps embedded zero
    // bytes in it.
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    wide.assign(static_cast<size_t>(size), L'\0');
    return MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), size) == size;
}

}  // namespace

std::wstring wideText(const std::string& text) {
    std::wstring wide;
    // Strict UTF-8 is tried first; the ANSI code page is tried only when UTF-8 rejects the bytes.
    if (text.empty() || convert(CP_UTF8, MB_ERR_INVALID_CHARS, text, wide) || convert(CP_ACP, 0, text, wide))
        return wide;
    return {};
}

std::string utf8Text(const std::wstring& text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace platform
