#include "platform/console_system.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/windows_api.h"

// Standard input is read by a thread of its own that hands over what it read, so that the main
// loop never waits on it: a console hands out nothing before Enter, and PeekNamedPipe fails on
// the pipes that wine takes over from a Unix parent. On a console, a read of no bytes is Ctrl+Z:
// it is handed over as an end of file, and the console is read on.

namespace platform::native {

namespace {

class InputReader {
public:
    InputReader(HANDLE input, bool console) : input_(input), console_(console) {
        std::thread([this] { run(); }).detach();
    }

    InputState state() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !chunks_.empty() || ended_ ? InputState::Waiting : InputState::Empty;
    }

    InputRead read(char* buffer, size_t size, size_t& count) {
        std::lock_guard<std::mutex> lock(mutex_);
        count = 0;
        if (chunks_.empty())
            return ended_ ? InputRead::End : InputRead::Nothing;
        std::string& front = chunks_.front();
        if (front.empty()) {  // Ctrl+Z
            chunks_.pop_front();
            changed_.notify_all();
            return InputRead::TerminalEnd;
        }
        count = std::min(size, front.size());
        std::copy_n(front.data(), count, buffer);
        front.erase(0, count);
        held_ -= count;
        if (front.empty())
            chunks_.pop_front();
        changed_.notify_all();
        return InputRead::Data;
    }

private:
    static constexpr size_t readAhead = 65536;  // the thread waits while this much is unread

    // An end of file waits until the one before it was taken, so that a console that keeps
    // answering with no bytes cannot pile them up.
    bool roomForMore() const { return held_ < readAhead && (chunks_.empty() || !chunks_.back().empty()); }

    void run() {
        char chunk[4096];
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return roomForMore(); });
            }
            DWORD n = 0;
            const bool got = ReadFile(input_, chunk, sizeof chunk, &n, nullptr) != 0;
            std::lock_guard<std::mutex> lock(mutex_);
            if (got && n > 0) {
                chunks_.emplace_back(chunk, n);
                held_ += n;
            } else if (got && console_) {
                chunks_.emplace_back();
            } else {
                ended_ = true;
            }
            changed_.notify_all();
            if (ended_)
                return;
        }
    }

    HANDLE input_;
    bool console_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;  // what was read, in order; an empty one is an end of file
    size_t held_ = 0;                 // bytes in chunks_
    bool ended_ = false;
};

// The reader of standard input; none when the process has none. Lives as long as the process.
InputReader* standardInput() {
    static InputReader* reader = []() -> InputReader* {
        HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return nullptr;
        DWORD mode = 0;
        return new InputReader(handle, GetConsoleMode(handle, &mode) != 0);
    }();
    return reader;
}

}  // namespace

InputState standardInputState() {
    InputReader* reader = standardInput();
    return reader ? reader->state() : InputState::Closed;
}

InputRead readStandardInput(char* buffer, size_t size, size_t& count) {
    count = 0;
    InputReader* reader = standardInput();
    return reader ? reader->read(buffer, size, count) : InputRead::End;
}

}  // namespace platform::native
