#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console_system.h"

namespace platform {

namespace {

// Bytes read from standard input and not yet handed out. Only the reads here touch standard
// input, so what its probe reports and what this buffer holds never disagree.
struct ConsoleState {
    char buffer[4096];
    size_t begin = 0;
    size_t end = 0;
    bool closed = false;
};
ConsoleState console;

// Refills the buffer; false at end of input or on a read error.
bool refill() {
    const size_t n = native::readStandardInput(console.buffer, sizeof console.buffer);
    if (n == 0)
        return false;
    console.begin = 0;
    console.end = n;
    return true;
}

// Takes one line, waiting for its end: the first 2047 characters are kept, the rest of the line
// is dropped, the newline (and a carriage return before it) removed. End of input ends the last
// line; with nothing read it marks the console closed.
ConsoleInput takeLine(char* line) {
    if (console.closed)
        return ConsoleInput::Closed;
    size_t kept = 0;
    bool any = false;
    bool lastKeptReturn = false;  // the last byte read was kept and was '\r'
    for (;;) {
        while (console.begin < console.end) {
            char c = console.buffer[console.begin++];
            any = true;
            if (c == '\n') {
                if (lastKeptReturn)
                    --kept;
                line[kept] = '\0';
                return ConsoleInput::Line;
            }
            lastKeptReturn = kept < consoleLineCapacity - 1 && c == '\r';
            if (kept < consoleLineCapacity - 1)
                line[kept++] = c;
        }
        if (!refill()) {
            console.closed = true;
            console.begin = console.end = 0;
            if (!any)
                return ConsoleInput::Closed;
            line[kept] = '\0';
            return ConsoleInput::Line;
        }
    }
}

}  // namespace

ConsoleInput pollConsoleLine(char* line) {
    if (console.closed)
        return ConsoleInput::Closed;
    if (console.begin == console.end) {
        switch (native::standardInputState()) {
        case native::InputState::Closed:
            console.closed = true;
            return ConsoleInput::Closed;
        case native::InputState::Empty:
            return ConsoleInput::NoLine;
        case native::InputState::Waiting:
            break;
        }
    }
    return takeLine(line);
}

ConsoleInput readConsoleLine(char* line) {
    flushConsole();
    return takeLine(line);
}

namespace {

// Output held by the open console batches (the server prints from its main thread only).
struct HeldOutput {
    std::string text;
    int depth = 0;
};
HeldOutput held;

}  // namespace

void consolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (held.depth == 0) {
        std::vprintf(format, args);
        va_end(args);
        std::fflush(stdout);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        const size_t start = held.text.size();
        held.text.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(held.text.data() + start, static_cast<size_t>(length) + 1, format, args);
        held.text.resize(start + static_cast<size_t>(length));
    }
    va_end(args);
}

void flushConsole() {
    if (held.text.empty())
        return;
    std::fwrite(held.text.data(), 1, held.text.size(), stdout);
    std::fflush(stdout);
    held.text.clear();
}

ConsoleBatch::ConsoleBatch() { ++held.depth; }

ConsoleBatch::~ConsoleBatch() {
    if (--held.depth == 0)
        flushConsole();
}

}  // namespace platform
