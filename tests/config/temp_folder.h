// A temporary folder that is the working directory while a test runs, with file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/config/engine_log.h"
#include "tests/support/temp_folder.h"

// Gives each test a fresh folder as its working directory and restores the previous directory
// afterwards. A fixture that overrides SetUp must call this one first, because dir_ is set here.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder_ = std::make_unique<support::TempFolder>("pwconfig");
        dir_ = folder_->genericPath();
        ASSERT_FALSE(folder_->path().empty());
        std::filesystem::current_path(dir_);
        EngineLog::instance().close();  // log.html of this folder
    }
    void TearDown() override {
        // Closes the log before the working directory changes back and before folder_ is reset.
        EngineLog::instance().close();
        std::filesystem::current_path(previous_);
        folder_.reset();
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void writeFile(const std::string& name, const std::string& bytes) const {
        // Creates any parent folders so that names such as buoys/domination.txt can be written.
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // The messages of the error entries in log.html, in order.
    std::vector<std::string> loggedErrors() const {
        const std::string log = readFile("log.html");
        std::vector<std::string> messages;
        const std::string marker = "ERROR: ";
        // Each search starts after the last marker, so every entry is found once; if no CRLF
        // follows, substr takes the rest of the log.
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at)) {
            at += marker.size();
            const size_t end = log.find("\r\n", at);
            messages.push_back(log.substr(at, end - at));
        }
        return messages;
    }

    std::string dir_;

private:
    std::unique_ptr<support::TempFolder> folder_;
    std::filesystem::path previous_;
};
