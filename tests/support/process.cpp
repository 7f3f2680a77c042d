// What both systems share: the bounded waits on output and on the end.
#include "tests/support/process.h"

#include <algorithm>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives zero rather than a negative wait.
milliseconds leftUntil(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

}  // namespace

// A '\r' is held back until the next byte decides: '\n' drops it, anything else restores it. For
// example, "a\r" then "\nb" gives "a\nb", while "a\rb" stays "a\rb".
void Process::takeText(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (pendingReturn_ && bytes[i] != '\n')
            printed_ += '\r';
        pendingReturn_ = bytes[i] == '\r';
        if (!pendingReturn_)
            printed_ += bytes[i];
    }
}

const std::string& Process::printed() {
    // Takes only what has already arrived, without waiting.
    collect(milliseconds(0));
    return printed_;
}

bool Process::waitFor(const std::string& text, milliseconds limit) {
    return waitUntil([&](const std::string& printed) { return printed.find(text) != std::string::npos; }, limit);
}

bool Process::waitUntil(const std::function<bool(const std::string&)>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done(printed()))
            return true;
        if (!running())
            return done(printed());  // what it wrote before it ended is all there now
        const milliseconds left = leftUntil(deadline);
        if (left <= milliseconds(0))
            return false;
        // Waits at most the time left, then checks again with the new output.
        collect(left);
    }
}

bool Process::readLine(std::string& line, milliseconds limit) {
    size_t end = std::string::npos;
    // The search starts at lineStart_, so lines already taken are not found again; `end` keeps the
    // last position found.
    waitUntil([&](const std::string& text) { return (end = text.find('\n', lineStart_)) != std::string::npos; },
              limit);
    if (end == std::string::npos)
        return false;
    line = printed_.substr(lineStart_, end - lineStart_);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The next search begins just after this newline.
    lineStart_ = end + 1;
    return true;
}

std::optional<int> Process::waitExit(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
        const milliseconds left = leftUntil(deadline);
        if (left <= milliseconds(0))
            return std::nullopt;
        collect(left);  // also keeps a pipe from filling up and blocking the program
    }
    // After the end, one more read picks up output still in the pipe or file; status_ was set when
    // running() reaped it.
    collect(milliseconds(0));
    return status_;
}

}  // namespace support
