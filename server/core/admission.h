// Which connections may act in the battle. A connection is admitted by an admitting login
// verdict (open server, accepted password, the master server's success) and stays admitted
// until it ends. Everything a connection sends before that, but the login's own road and the
// lobby's questions, is dropped.
#pragma once

#include <cstdint>

#include "net/system_address.h"

// What a sender must be for a record to be taken from it.
enum class Standing : uint8_t {
    anyone,    // login, lobby questions, pings: what a game sends before it logs in
    admitted,  // an admitting verdict: may enter the player table and ask for battle state
    player,    // admitted and in the player table: slots, readiness, ships, battle records
};

// Pure decision: whether a sender with these facts may send a record that needs `needed`.
bool standingMet(Standing needed, bool admitted, bool player);

void admitConnection(const SystemAddress& address);
// The connection ended, or a new one took the address: it starts unadmitted.
void forgetConnection(const SystemAddress& address);
bool isAdmitted(const SystemAddress& address);

// Whether `sender` meets `needed`; otherwise one line (bounded per host) and an event saying
// that `what` was dropped.
bool mayAct(const SystemAddress& sender, Standing needed, const char* what);

// As a fresh process starts.
void resetAdmission();
