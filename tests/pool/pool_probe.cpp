// One of many copies of the pool taking its turn on a shared group file, for the concurrency
// tests. It waits for a line on its standard input (the common start), runs, prints "ok" or
// "failed", and keeps what it took (folder locks) until its standard input ends.
//   pool_probe count FILE ROUNDS              adds 1 to pool/counter ROUNDS times, each under the
//                                             group file's lock
//   pool_probe step FOLDER KEY FILE PORT      takes FOLDER's lock and runs the start-up step as
//                                             the copy KEY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/instance_lock.h"
#include "server/config/settings.h"
#include "server/pool/group_file_lock.h"
#include "server/pool/pool_steps.h"

namespace {

bool count(const std::string& file, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        pool::GroupFileLock lock(file);
        if (!lock.held())
            return false;
        Settings store;
        store.load(file);
        int counter = -1;
        store.getInt("pool", "counter", counter);
        store.setInt("pool", "counter", counter + 1);
        store.save(file);
    }
    return true;
}

platform::InstanceLock folderLock;

bool step(const std::string& folder, const std::string& key, const std::string& file, int port) {
    if (platform::acquireNamedLock(platform::lockNameFor(folder), folderLock) != platform::LockResult::Held)
        return false;
    pool::PoolIdentity me{folder, key, "portwarden", file, "pool", port};
    return pool::runStartupStep(me);
}

}  // namespace

int main(int argc, char** argv) {
    const bool counting = argc == 4 && std::strcmp(argv[1], "count") == 0;
    const bool stepping = argc == 6 && std::strcmp(argv[1], "step") == 0;
    if (!counting && !stepping) {
        std::fprintf(stderr, "usage: pool_probe count FILE ROUNDS | step FOLDER KEY FILE PORT\n");
        return 2;
    }
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    const bool ok = counting ? count(argv[2], std::atoi(argv[3])) : step(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    std::printf("%s\n", ok ? "ok" : "failed");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return ok ? 0 : 1;
}
