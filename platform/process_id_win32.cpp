/*
 * Windows processId: GetCurrentProcessId's value, returned as long.
 */
#include "platform/process_id.h"

#include "platform/windows_api.h"

namespace platform {

long processId() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace platform
