#include "platform/console_system.h"

#include <algorithm>
#include <condition_variable>
#include <conio.h>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows_api.h"

// A console is watched with _kbhit: once a key is pressed, the read waits for the whole line, as
// the console's line editing hands out nothing before Enter. Any other standard input (a pipe, a
// file, NUL) is read by a thread of its own that hands over what it read: _kbhit sees console
// keys only, and PeekNamedPipe fails on the pipes that wine takes over from a Unix parent.

namespace platform::native {

namespace {

class InputReader {
public:
    explicit InputReader(HANDLE input) : input_(input) { std::thread([this] { run(); }).detach(); }

    InputState state() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !pending_.empty() || ended_ ? InputState::Waiting : InputState::Empty;
    }

    size_t read(char* buffer, size_t size) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_.empty() || ended_; });
        const size_t n = std::min(size, pending_.size());
        std::copy_n(pending_.data(), n, buffer);
        pending_.erase(0, n);
        changed_.notify_all();
        return n;
    }

private:
    static constexpr size_t readAhead = 65536;  // the thread waits while this much is unread

    void run() {
        char chunk[4096];
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return pending_.size() < readAhead; });
            }
            DWORD n = 0;
            const bool got = ReadFile(input_, chunk, sizeof chunk, &n, nullptr) && n > 0;
            std::lock_guard<std::mutex> lock(mutex_);
            if (got)
                pending_.append(chunk, n);
            else
                ended_ = true;
            changed_.notify_all();
            if (!got)
                return;
        }
    }

    HANDLE input_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    bool ended_ = false;
};

struct StandardInput {
    HANDLE handle = nullptr;  // none: no console from the start
    bool console = false;
    InputReader* reader = nullptr;  // for input that is no console; lives as long as the process
};

StandardInput& standardInput() {
    static StandardInput input = [] {
        StandardInput found;
        HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return found;
        found.handle = handle;
        DWORD mode = 0;
        found.console = GetConsoleMode(handle, &mode) != 0;
        if (!found.console)
            found.reader = new InputReader(handle);
        return found;
    }();
    return input;
}

}  // namespace

InputState standardInputState() {
    StandardInput& input = standardInput();
    if (input.handle == nullptr)
        return InputState::Closed;
    if (input.reader != nullptr)
        return input.reader->state();
    return _kbhit() ? InputState::Waiting : InputState::Empty;
}

size_t readStandardInput(char* buffer, size_t size) {
    StandardInput& input = standardInput();
    if (input.handle == nullptr)
        return 0;
    if (input.reader != nullptr)
        return input.reader->read(buffer, size);
    DWORD n = 0;
    if (!ReadFile(input.handle, buffer, static_cast<DWORD>(size), &n, nullptr))
        return 0;
    return n;
}

}  // namespace platform::native
