#include "platform/console_system.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform::native {

namespace {

enum class Wait { Readable, Closed };

// Waits until fd 0 can be read (needed only when it was left non-blocking).
Wait waitReadable() {
    pollfd entry{0, POLLIN, 0};
    for (;;) {
        int n = poll(&entry, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (entry.revents & POLLNVAL))
            return Wait::Closed;
        return Wait::Readable;
    }
}

}  // namespace

InputState standardInputState() {
    pollfd entry{0, POLLIN, 0};
    int n;
    do
        n = poll(&entry, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 || (entry.revents & POLLNVAL))
        return InputState::Closed;
    return n == 0 ? InputState::Empty : InputState::Waiting;
}

size_t readStandardInput(char* buffer, size_t size) {
    for (;;) {
        ssize_t n = read(0, buffer, size);
        if (n > 0)
            return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReadable() == Wait::Readable)
            continue;
        return 0;
    }
}

}  // namespace platform::native
