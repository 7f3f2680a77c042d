// The text of the system's wide calls (Windows only): paths and names travel as UTF-8 through
// the program and become UTF-16 at the call, so that any folder name works whatever the ANSI
// code page.
#pragma once

#include <string>

namespace platform {

// UTF-8 `text` as UTF-16. Text that is no valid UTF-8 is read in the ANSI code page, as files
// written by older editors are.
std::wstring wideText(const std::string& text);
// UTF-16 `text` as UTF-8 (a lone surrogate becomes U+FFFD).
std::string utf8Text(const std::wstring& text);

}  // namespace platform
