// Console line input without blocking the caller when nothing is typed.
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

// Polls standard input without waiting. When input is waiting, reads one whole line (at most
// 2047 characters kept, the rest of a longer line discarded, newline removed) into `line`
// (consoleLineCapacity bytes) and returns Line. End of input: Closed now and on every later
// call, without touching the input again.
ConsoleInput pollConsoleLine(char* line);
// Reads one line, waiting for it (the second line of a two-line command). Closed at end of input.
// Output held by a ConsoleBatch is written first, so a prompt shows before the wait.
ConsoleInput readConsoleLine(char* line);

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
