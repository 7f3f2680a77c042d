// Starting other programs the way the shell's "open" and default actions do.
#pragma once

#include <string>

namespace platform {

// Starts the executable at `path` detached, in the current working directory. True when the
// program was started. Windows: ShellExecuteW with the verb "open". POSIX: its own session, not
// waited for, no zombie left.
bool startDetached(const std::string& path);
// Opens `path` with its default action. A failure is not reported. Windows: ShellExecuteW with
// the default verb. POSIX: an executable file is started as above, any other file is handed to
// xdg-open when present.
void openWithDefaultAction(const std::string& path);

}  // namespace platform
