// The server's lock folder spoiled (POSIX builds: Windows locks are named kernel mutexes), in a
// program of its own so that the Windows build can leave it out under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/server/process_fixture.h"
#include "tests/support/ports.h"
#include "tests/support/this_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using support::Process;
using support::ServerCopy;

// A lock folder that cannot hold the server's locks, one it cannot create or one that other users
// may write to, ends the start with status 1 and a line saying why, so that a service manager
// tries again and the operator learns the cause.
TEST_F(ProcessTest, UnusableLockFolderEndsWithStatusOneAndItsReason) {
    ServerCopy& folder = copy("nolock");
    folder.configure(support::candidatePort());  // never bound: the server ends before
    std::ofstream(root.path + "/plain-file") << "not a folder";
    fs::create_directory(root.path + "/open");
    fs::permissions(root.path + "/open", fs::perms::all);
    const struct {
        std::string lockFolder, reason;
    } rows[] = {
        {root.path + "/plain-file/locks", "cannot be created: Not a directory"},
        {root.path + "/open", "is writable by other users (mode 0777)"},
    };
    std::string lockName = folder.folder;
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lockFolder);
        support::setEnvironment("PORTWARDEN_LOCK_DIR", row.lockFolder);
        Process& server = launch(folder);
        const std::optional<int> status = server.waitExit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(server.printed(),
                  "Mutex creation failed! " + lockName + ": lock folder " + row.lockFolder + " " + row.reason + "\n\n");
    }
}

}  // namespace
