// A name for the calling thread, as debuggers and process viewers show it (thread_name_posix.cpp,
// thread_name_win32.cpp).
#pragma once

namespace pwnet {

// At most 15 characters are kept on Linux.
void nameThisThread(const char* name);

}  // namespace pwnet
