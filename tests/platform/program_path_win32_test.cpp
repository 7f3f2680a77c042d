// The program's path from GetModuleFileNameW, and _wchdir.
#include "platform/program_path.h"

#include "tests/platform/fixtures.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform_test;
namespace fs = std::filesystem;

// Whatever argv[0] says, the path is the running image's own, absolute, cut at its last '\'.
TEST(ProgramPath, ComesFromTheRunningImage) {
    for (const char* argv0 : {"platform_test", "..\\elsewhere\\other.exe", "", static_cast<const char*>(nullptr)}) {
        const ProgramPath p = programPathFrom(argv0);
        EXPECT_EQ(p.fileName, "platform_test.exe") << (argv0 ? argv0 : "null");
        EXPECT_EQ(p.folder + "\\" + p.fileName, p.fullPath);
        EXPECT_TRUE(fs::path(p.fullPath).is_absolute()) << p.fullPath;
        EXPECT_TRUE(fs::equivalent(p.fullPath, builtFile(PLATFORM_TEST_PATH))) << p.fullPath;
    }
}

TEST(ProgramPath, ChangeDirectoryEntersFoldersAndDriveRoots) {
    support::TempFolder dir("pw-platform");
    const fs::path old = fs::current_path();
    ASSERT_TRUE(changeDirectory(dir.path()));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));
    EXPECT_FALSE(changeDirectory(dir.path() + "\\missing"));
    EXPECT_FALSE(changeDirectory("")) << "no folder: the working directory stays";
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));
    // A program in a drive's root has the folder "C:", which names the root, not the drive's
    // current folder.
    const std::string drive = dir.path().substr(0, 2);
    ASSERT_TRUE(changeDirectory(drive));
    EXPECT_EQ(fs::current_path().string(), drive + "\\");
    fs::current_path(old);
}
