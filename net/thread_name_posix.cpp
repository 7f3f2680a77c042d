/*
 * Names the calling thread with pthread_setname_np, ignoring its result.
 */
#include <pthread.h>

#include "net/thread_name.h"

namespace pwnet {

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace pwnet
