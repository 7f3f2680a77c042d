#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console_system.h"

namespace platform {

namespace {

// Bytes read from standard input and not yet handed out, and the line they are making. Only the
// reads here touch standard input, so what its probe reports and what this holds never disagree.
struct ConsoleState {
    char buffer[4096];
    size_t begin = 0;
    size_t end = 0;
    std::string partial;          // the line so far: its first 2047 characters
    bool lastKeptReturn = false;  // the last byte read was kept and was '\r'
    bool closed = false;
};
ConsoleState console;

// Hands out the line made so far: at a newline without the carriage return before it.
void handOut(char* line, bool atNewline) {
    if (atNewline && console.lastKeptReturn)
        console.partial.pop_back();
    console.partial.copy(line, console.partial.size());
    line[console.partial.size()] = '\0';
    console.partial.clear();
    console.lastKeptReturn = false;
}

// Takes the buffered bytes into the line up to its newline; true with the whole line handed out.
// The first 2047 characters are kept, the rest of the line dropped.
bool takeBufferedLine(char* line) {
    while (console.begin < console.end) {
        const char c = console.buffer[console.begin++];
        if (c == '\n') {
            handOut(line, true);
            return true;
        }
        const bool kept = console.partial.size() < consoleLineCapacity - 1;
        if (kept)
            console.partial += c;
        console.lastKeptReturn = kept && c == '\r';
    }
    return false;
}

// What one read gives: nothing to read now (Idle), part of a line (Partial), a whole line
// (Line), or the end of the input (End).
enum class ReadStep { Idle, Partial, Line, End };

ReadStep readOnce(char* line) {
    switch (native::standardInputState()) {
    case native::InputState::Empty: return ReadStep::Idle;
    case native::InputState::Closed: return ReadStep::End;
    case native::InputState::Waiting: break;
    }
    size_t count = 0;
    switch (native::readStandardInput(console.buffer, sizeof console.buffer, count)) {
    case native::InputRead::Data:
        console.begin = 0;
        console.end = count;
        return takeBufferedLine(line) ? ReadStep::Line : ReadStep::Partial;
    case native::InputRead::Nothing: return ReadStep::Idle;
    case native::InputRead::TerminalEnd:
        // Ends a line typed before it, as the end of a pipe does; the terminal is read on.
        if (console.partial.empty())
            return ReadStep::Idle;
        handOut(line, false);
        return ReadStep::Line;
    case native::InputRead::End: break;
    }
    return ReadStep::End;
}

// Reads per poll at most: a long line that arrived whole is handed out in one poll, and a writer
// that never ends its line cannot hold the caller.
constexpr int readsPerPoll = 16;

}  // namespace

ConsoleInput pollConsoleLine(char* line) {
    if (console.closed)
        return ConsoleInput::Closed;
    if (takeBufferedLine(line))
        return ConsoleInput::Line;
    ReadStep step = ReadStep::Partial;
    for (int reads = 0; reads < readsPerPoll && step == ReadStep::Partial; ++reads)
        step = readOnce(line);
    switch (step) {
    case ReadStep::Idle:
    case ReadStep::Partial: return ConsoleInput::NoLine;
    case ReadStep::Line: return ConsoleInput::Line;
    case ReadStep::End: break;
    }
    // The end of the input ends its last line; Closed from then on.
    console.closed = true;
    if (console.partial.empty())
        return ConsoleInput::Closed;
    handOut(line, false);
    return ConsoleInput::Line;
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
