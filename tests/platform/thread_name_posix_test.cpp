/*
 * Checks that nameThread on POSIX sets the name pthread_getname_np reads back, cut to 15 bytes so
 * it fits a 16-byte buffer with its terminator. Each thread waits on a promise, so it stays alive
 * while it is named and read.
 */
#include "platform/thread_name.h"

#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

TEST(ThreadName, NamesTheThreadKeepingFifteenBytes) {
    const struct {
        const char* given;
        std::string kept;
    } rows[] = {
        {"pw-network", "pw-network"},
        {"a-name-longer-than-fifteen", "a-name-longer-t"},
    };
    for (const auto& row : rows) {
        std::promise<void> finish;
        std::thread thread([done = finish.get_future()] { done.wait(); });
        platform::nameThread(thread, row.given);
        char name[16] = {};
        pthread_getname_np(thread.native_handle(), name, sizeof name);
        finish.set_value();
        thread.join();
        EXPECT_EQ(name, row.kept) << row.given;
    }
}
