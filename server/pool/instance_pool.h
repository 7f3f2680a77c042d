// Cooperation of sibling server copies: the steps the server calls.
#pragma once

// End of every configuration load (the server runs it after the service keys): registers this copy in
// the group file, takes the port lock, and either clears `serverRunning` (port taken, enough
// copies available) or starts one free sibling copy.
void instancePoolStep(bool& serverRunning);
// The start countdown ran out: this copy begins a battle.
void instancePoolGameBegin();
// Starts the programs of the configuration's wake group (the console's wakeup).
void wakeServers();
// A server-link request: starts the wake group unless it started less than
// pool::wakeIntervalMs ago, since any connection may ask and the programs are the operator's.
void wakeServersOnRequest();
// Shutdown: closes the port lock when it is held.
void instancePoolShutdown();
// As a fresh process starts.
void resetInstancePool();
