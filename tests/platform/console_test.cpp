#include "platform/console.h"

#include "platform/clock.h"
#include "tests/platform/fixtures.h"
#include "tests/support/process.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;
using namespace platform_test;

namespace {

struct Result {
    ConsoleInput kind;
    std::string line;
    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
    const char* kinds[] = {"NoLine", "Line", "Closed", "?"};
    const int kind = static_cast<int>(r.kind);
    return out << kinds[kind >= 0 && kind < 3 ? kind : 3] << "(" << r.line.size() << ":" << r.line.substr(0, 20) << ")";
}

Result decode(const std::string& report) {
    Result result{static_cast<ConsoleInput>(report.empty() ? -1 : report[0] - '0'), ""};
    for (size_t i = 2; i + 1 < report.size(); i += 2)
        result.line += static_cast<char>(std::stoi(report.substr(i, 2), nullptr, 16));
    return result;
}

// The bound of a wait for the probe's next report: it only ends a run that went wrong.
constexpr std::chrono::seconds reportLimit{30};

// Runs the console in a program of its own whose standard input is a pipe. It polls once before
// any input exists, then `input` is written (and the pipe closed when `closeInput`), then it
// polls once per letter of `calls`, until something other than NoLine comes (at most 5 s).
// Returns what every call gave.
std::vector<Result> consoleSession(const std::string& input, bool closeInput, const std::string& calls) {
    support::Process child;
    std::vector<Result> results;
    std::string report;
    // Wine now and then ends a program at once without running it: a probe that ended without
    // printing anything is started again, three times at most.
    bool reported = false;
    for (int attempt = 0; attempt < 3 && !reported; ++attempt) {
        if (!child.start({{builtFile(PLATFORM_PROBE_PATH), "console", calls}, "", "", true}))
            return results;
        reported = child.readLine(report, reportLimit);
        if (!reported && (child.running() || !child.printed().empty()))
            return results;
    }
    if (!reported)
        return results;
    results.push_back(decode(report));
    if (!child.write(input))
        return results;
    if (closeInput)
        child.closeInput();
    while (results.size() < calls.size() + 1 && child.readLine(report, reportLimit))
        results.push_back(decode(report));
    return results;
}

Result line(const std::string& text) { return {ConsoleInput::Line, text}; }
const Result noLine{ConsoleInput::NoLine, ""};
const Result closed{ConsoleInput::Closed, ""};

}  // namespace

TEST(Console, LinesAreReadWholeAndCut) {
    const std::string longLine(5000, 'x');
    struct Case {
        std::string input;
        bool closeInput;
        std::string calls;
        std::vector<Result> expected;
    };
    const Case cases[] = {
        // Lines already buffered are handed out although the pipe has nothing new.
        {"status\r\nmirror on\nquit\n", false, "ppp", {noLine, line("status"), line("mirror on"), line("quit")}},
        {longLine + "\nnext\n", true, "ppp", {noLine, line(longLine.substr(0, 2047)), line("next"), closed}},
        {std::string(2047, 'y') + "\n\n", true, "pp", {noLine, line(std::string(2047, 'y')), line("")}},
        {"ban\n192.168.0.*\n", true, "pp", {noLine, line("ban"), line("192.168.0.*")}},
        // End of input: a last line without newline, then Closed on every call.
        {"last", true, "pppp", {noLine, line("last"), closed, closed, closed}},
        {"", true, "ppp", {noLine, closed, closed, closed}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(consoleSession(c.input, c.closeInput, c.calls), c.expected) << c.input.substr(0, 30);
}

TEST(Console, BatchWritesItsLinesOnceAtItsEnd) {
    Redirected out;
    consolePrint("before %d\n", 1);
    EXPECT_EQ(out.written(), "before 1\n") << "outside a batch each line goes out at once";
    {
        ConsoleBatch pass;
        consolePrint("a %s\n", "one");
        {
            ConsoleBatch inner;
            consolePrint("b %i\n", 2);
        }
        EXPECT_EQ(out.written(), "before 1\n") << "held while the outer batch is open";
        consolePrint("c\n");
    }
    EXPECT_EQ(out.written(), "before 1\na one\nb 2\nc\n");
    const std::string before = out.written();
    const std::string longLine(5000, 'z');
    {
        ConsoleBatch pass;
        consolePrint("%s", longLine.c_str());
        flushConsole();
        EXPECT_EQ(out.written(), before + longLine) << "flushConsole writes what is held";
    }
    EXPECT_EQ(out.written(), before + longLine) << "nothing is written twice";
}
