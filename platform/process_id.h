// The running process's id, as the system's process list shows it.
#pragma once

namespace platform {

// Windows: GetCurrentProcessId. POSIX: getpid.
long processId();

}  // namespace platform
