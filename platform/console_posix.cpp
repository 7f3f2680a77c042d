#include "platform/console_system.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform::native {

InputState standardInputState() {
    pollfd entry{0, POLLIN, 0};
    int n;
    do
        n = poll(&entry, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 || (entry.revents & POLLNVAL))
        return InputState::Closed;
    // A pipe reports its end after what it holds is read; a terminal that hung up has no more.
    if ((entry.revents & POLLHUP) && isatty(0))
        return InputState::Closed;
    return n == 0 ? InputState::Empty : InputState::Waiting;
}

InputRead readStandardInput(char* buffer, size_t size, size_t& count) {
    count = 0;
    for (;;) {
        const ssize_t n = read(0, buffer, size);
        if (n > 0) {
            count = static_cast<size_t>(n);
            return InputRead::Data;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Input that another program left non-blocking: nothing after all.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return InputRead::Nothing;
        if (n == 0 && isatty(0))
            return InputRead::TerminalEnd;
        return InputRead::End;
    }
}

}  // namespace platform::native
