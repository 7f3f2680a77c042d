// What the server tells a client about itself: the game-type record and the server links.
#pragma once

#include "net/system_address.h"

void sendGameType(const SystemAddress& address);
void sendServerLinks(const SystemAddress& address);

// As a fresh process starts: no game-type record sent yet (every fifth send is printed).
void resetLobbyCounters();
