// The trusted master server (master_server): the one sender whose login verdicts, stats verdicts
// and version notices the server takes.
#pragma once

#include <cstdint>
#include <string>

struct MasterServer {
    bool set = false;       // master_server is given
    bool resolved = false;  // set and its address is known; set and not resolved trusts nobody
    uint32_t ip = 0;        // network byte order
    uint16_t port = 0;      // 0: any port of that address
};

// Reads "host" or "host:port" (port 1..65535); host is a dotted address or a name the system
// resolves to IPv4. An empty text is a master server that is not set.
MasterServer resolveMasterServer(const std::string& text);

// The master server of the loaded configuration.
extern MasterServer trustedMaster;

// Resolves the loaded configuration's master_server into trustedMaster, with a console line when
// it cannot be resolved.
void loadMasterServer();
