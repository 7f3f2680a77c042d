// Host names looked up off the game's thread: a worker thread takes the waiting names one after
// the other and ends when none is left; the receive pass collects what it found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct NameLookup {
    std::string name;
    unsigned short port = 0;
    bool fromLink = false;  // named by a ServerLink record
    bool found = false;
    uint32_t ip = 0;  // network byte order, when found
};

class NameLookups {
public:
    NameLookups();
    // Never waits: a lookup still running ends on its worker, and its result is dropped.
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    void start(NameLookup lookup);
    // The lookups ended since the last call, in the order they ended.
    std::vector<NameLookup> takeEnded();
    // Drops every waiting and running lookup: their results never show.
    void forget();

    struct Shared;

private:
    void drop();

    std::shared_ptr<Shared> shared;
};
