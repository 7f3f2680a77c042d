/*
 * Names a joinable thread through pthreads, snprintf cutting any longer name to 15 bytes plus the
 * terminator.
 */
#include "platform/thread_name.h"

#include <cstdio>
#include <pthread.h>

namespace platform {

void nameThread(std::thread& thread, const char* name) {
    if (!thread.joinable() || name == nullptr)
        return;
    char kept[16];  // the kernel's limit, terminator included
    std::snprintf(kept, sizeof kept, "%s", name);
    pthread_setname_np(thread.native_handle(), kept);
}

}  // namespace platform
