// Console line input that never blocks the caller, and the console output.
#pragma once

#include <cstddef>
#include <cstdio>  // defines __MINGW_PRINTF_FORMAT under MinGW

// MinGW's printf family takes the C99 conversions (%zu, %lld) once libstdc++ turned on its ANSI
// functions, but plain `printf` in a format attribute still means Microsoft's conversions there.
#ifdef __MINGW_PRINTF_FORMAT
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#else
#define PLATFORM_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

namespace platform {

enum class ConsoleInput { NoLine, Line, Closed };

constexpr size_t consoleLineCapacity = 2048;  // 2047 characters and the terminator

// Polls standard input without ever waiting: reads what it holds now (64 KB at most) and
// hands out one whole line once its newline came (at most 2047 characters kept, the rest of a
// longer line discarded, newline removed) into `line` (consoleLineCapacity bytes): Line. A line
// still incomplete waits in the console for the next polls: NoLine. End of input ends its last
// line: Closed then, and on every later call, without touching the input again. An end of file
// typed at a terminal (Ctrl+D, Ctrl+Z) only ends a line typed before it: the terminal is read on.
ConsoleInput pollConsoleLine(char* line);

// Prints and flushes at once, so a pipe sees each line; inside a ConsoleBatch the text is held
// and written with the batch.
void consolePrint(const char* format, ...) PLATFORM_PRINTF_FORMAT(1, 2);

// Holds consolePrint's output from construction to destruction and then writes it in one piece,
// in order: the lines of one loop pass reach a pipe together and cost one write. Batches nest;
// the outermost one writes.
class ConsoleBatch {
public:
    ConsoleBatch();
    ~ConsoleBatch();
    ConsoleBatch(const ConsoleBatch&) = delete;
    ConsoleBatch& operator=(const ConsoleBatch&) = delete;
};

// Writes what the open batches hold so far (before a wait, or before the process pauses).
void flushConsole();

}  // namespace platform
