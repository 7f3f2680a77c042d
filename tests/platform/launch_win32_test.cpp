// ShellExecuteA: programs started with the verb "open", in our working directory.
#include "platform/launch.h"

#include "platform/clock.h"
#include "tests/platform/fixtures.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform_test;
namespace fs = std::filesystem;

namespace {

std::string waitForLine(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = readFile(path);
        if (!text.empty() && text.back() == '\n')
            return text;
        sleepMs(10);
    }
    return {};
}

struct ScopedCwd {
    fs::path old = fs::current_path();
    ~ScopedCwd() {
        std::error_code ignored;
        fs::current_path(old, ignored);
    }
};

}  // namespace

// A sibling's program, named relative to our folder with either separator, runs with our
// working directory (as the shell's "open" starts it).
TEST(Launch, RelativeProgramStartsInOurWorkingDirectory) {
    support::TempFolder dir("pw-platform");
    for (const char* key : {"a", "b", "c"})
        fs::create_directory(fs::path(dir.path()) / key);
    for (const char* key : {"b", "c"})
        fs::copy_file(builtFile(START_RECORDER_PATH), fs::path(dir.path()) / key / "recorder.exe");
    ScopedCwd restore;
    fs::current_path(fs::path(dir.path()) / "a");

    ASSERT_TRUE(startDetached("..\\b\\recorder.exe"));
    ASSERT_TRUE(startDetached("../c/recorder.exe"));
    for (const char* key : {"b", "c"}) {
        const fs::path folder = fs::path(dir.path()) / key;
        EXPECT_FALSE(waitForLine((folder / "started.log").string()).empty()) << key;
        EXPECT_EQ(readFile((folder / "started.dir").string()), (fs::path(dir.path()) / "a").string() + "\n") << key;
    }
}

TEST(Launch, MissingProgramIsReported) {
    support::TempFolder dir("pw-platform");
    for (const std::string& path : {std::string(), dir.path() + "\\missing.exe", std::string("..\\missing\\x.exe")})
        EXPECT_FALSE(startDetached(path)) << path;
}

// The default action of a program is to run it.
TEST(Launch, DefaultActionRunsPrograms) {
    support::TempFolder dir("pw-platform");
    const fs::path program = fs::path(dir.path()) / "recorder.exe";
    fs::copy_file(builtFile(START_RECORDER_PATH), program);
    openWithDefaultAction(program.string());
    EXPECT_FALSE(waitForLine((fs::path(dir.path()) / "started.log").string()).empty());
    openWithDefaultAction((fs::path(dir.path()) / "missing.exe").string());  // nothing reported
}
