// Many copies taking their step on one group file at the same moment: no update is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/fixtures.h"
#include "tests/pool/pool_test_support.h"
#include "tests/support/ports.h"
#include "tests/support/process.h"

using namespace pooltest;

namespace {

constexpr int copies = 8;

// Starts `copies` copies of pool_probe, the arguments of copy i from `arguments(i)`. They wait
// at a common start line, take their turn, report, and hold whatever they took (folder locks)
// until every report is in.
void runTogether(const std::function<std::vector<std::string>(int)>& arguments) {
    std::vector<std::unique_ptr<support::Process>> children;
    for (int i = 0; i < copies; ++i) {
        std::vector<std::string> argv{platform_test::builtFile(POOL_PROBE_PATH)};
        for (const std::string& argument : arguments(i))
            argv.push_back(argument);
        children.push_back(std::make_unique<support::Process>());
        ASSERT_TRUE(children.back()->start({argv, "", "", true}));
    }
    for (auto& child : children)
        child->write("go\n");  // everybody goes
    const std::chrono::milliseconds limit(settleLimitMs);
    int reports = 0;
    for (auto& child : children) {
        std::string report;  // after what the step printed
        while (child->readLine(report, limit) && report != "ok" && report != "failed") {
        }
        reports += report == "ok";
    }
    EXPECT_EQ(reports, copies);
    for (auto& child : children)
        child->closeInput();
    for (auto& child : children)
        EXPECT_EQ(child->waitExit(limit), 0);
}

TEST(GroupFileConcurrency, LockedReadModifyWriteLosesNoIncrement) {
    TempTree tree;
    const std::string file = tree.path("group.txt");
    tree.writeFile("group.txt", "pool\n{\n    counter = 0\n}\n");
    constexpr int rounds = 25;
    runTogether([&](int) { return std::vector<std::string>{"count", file, std::to_string(rounds)}; });
    EXPECT_EQ(groupValue(file, "pool", "counter"), copies * rounds);
}

TEST(GroupFileConcurrency, CopiesSteppingTogetherAllAppearInTheGroupFile) {
    TempTree tree;
    const std::string file = tree.path("group.txt");
    std::string group = "pool\n{\n    keep_available_count = 100\n";
    std::string errors = "error_ports\n{\n";
    std::vector<int> ports;
    for (int i = 0; i < copies; ++i) {
        const std::string key = "s" + std::to_string(i);
        tree.makeFolder(key);
        group += "    " + key + " = 0\n";
        errors += "    " + key + " = 9\n";  // keeps the not yet running ones from being started
        ports.push_back(support::candidatePort());
    }
    tree.writeFile("group.txt", group + "}\n" + errors + "}\n");

    runTogether([&](int i) {
        const std::string key = "s" + std::to_string(i);
        return std::vector<std::string>{"step", tree.path(key), key, file, std::to_string(ports[i])};
    });

    for (int i = 0; i < copies; ++i) {
        const std::string key = "s" + std::to_string(i);
        EXPECT_EQ(groupValue(file, "pool", key), 1) << key;
        EXPECT_EQ(groupValue(file, "working_ports", key), ports[i]) << key;
        EXPECT_FALSE(groupHasKey(file, "error_ports", key)) << key;
    }
}

}  // namespace
