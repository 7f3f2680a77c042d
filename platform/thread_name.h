// Naming threads for debuggers, profilers and the system's process lists.
#pragma once

#include <thread>

namespace platform {

// Gives the running `thread` the name `name`; best effort, nothing is reported. POSIX:
// pthread_setname_np, keeping the first 15 bytes. Windows: SetThreadDescription where the
// system has it (Windows 10 1607 and later), else nothing.
void nameThread(std::thread& thread, const char* name);

}  // namespace platform
