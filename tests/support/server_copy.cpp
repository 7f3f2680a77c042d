#include "tests/support/server_copy.h"

#include <filesystem>
#include <fstream>

#include "platform/file_access.h"
#include "tests/support/ports.h"
#include "tests/support/this_process.h"

namespace fs = std::filesystem;

namespace support {
namespace {

// Printed just before the server binds its port: a failure after it is a port taken.
constexpr const char* binding = "Starting up the server...)\n";
// Only ends a start that went wrong: under wine on a busy machine a start takes seconds.
constexpr std::chrono::seconds startLimit{30};

}  // namespace

ServerRoot::ServerRoot(const std::string& prefix) : folder_(prefix) {
    if (folder_.path().empty())
        return;
    path = folder_.genericPath();
    fs::create_directories(path + "/locks");
    fs::permissions(path + "/locks", fs::perms::owner_all);  // a lock folder only its user may write to
    setEnvironment("PORTWARDEN_LOCK_DIR", path + "/locks");
}

ServerRoot::~ServerRoot() = default;

ServerCopy::ServerCopy(const std::string& root, const std::string& name, const std::string& program,
                       std::string settings, std::string extraGroups)
    : folder(root + "/" + name),
      settings_(std::move(settings)),
      extraGroups_(std::move(extraGroups)),
      programName_(platform::pathText(platform::fileSystemPath(program).filename())) {
    fs::create_directories(platform::fileSystemPath(folder));
    placeProgram(program, this->program());
}

void ServerCopy::configure(int number) const {
    std::ofstream(platform::fileSystemPath(folder + "/serverconfig.txt"))
        << "ServerConfig\n{\n    port = " << number << "\n" << settings_ << "\n}\n" << extraGroups_;
}

bool ServerCopy::start(bool console) {
    bool accepting = false;
    port = withFreePort([&](unsigned short candidate) {
        configure(candidate);
        std::vector<std::string> argv = runner;
        argv.push_back(program());
        const std::string output = outputOnPipe ? "" : folder + "/console.txt";
        if (!process.start({argv, folder, output, console, endWithStarter, windowsText, terminal}))
            return true;
        process.waitUntil(
            [](const std::string& text) {
                return text.find(acceptingReservations) != std::string::npos ||
                       text.find(failedToStart) != std::string::npos;
            },
            startLimit);
        const std::string& text = process.printed();
        accepting = text.find(acceptingReservations) != std::string::npos;
        const bool portTaken = !accepting && text.find(binding) != std::string::npos &&
                               text.find(failedToStart) != std::string::npos;
        if (portTaken)
            process.stop(milliseconds(0));  // rather than sit out its pause before the exit
        return !portTaken;
    });
    return accepting;
}

}  // namespace support
