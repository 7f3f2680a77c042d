/*
 * POSIX processId: the pid from getpid, returned as long.
 */
#include "platform/process_id.h"

#include <unistd.h>

namespace platform {

long processId() { return static_cast<long>(getpid()); }

}  // namespace platform
