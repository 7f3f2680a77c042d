// The fixture of the tests that start the real executable in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/server_copy.h"

class ProcessTest : public ::testing::Test {
protected:
    // A program folder with a link to the built executable and its own configuration.
    support::ServerCopy& copy(const std::string& name, const std::string& lines = "clanserver = 1") {
        copies.push_back(std::make_unique<support::ServerCopy>(root.path, name, PORTWARDEN_EXE, "    " + lines));
        return *copies.back();
    }
    // The program of `folder` started with its output on a pipe and its console input on another.
    support::Process& launch(const support::ServerCopy& folder) {
        processes.push_back(std::make_unique<support::Process>());
        processes.back()->start({{folder.program()}, "", "", true});
        return *processes.back();
    }

    support::ServerRoot root{"pw-process-test"};
    std::vector<std::unique_ptr<support::ServerCopy>> copies;
    std::vector<std::unique_ptr<support::Process>> processes;
};
