/*
 * Turns the configured master_server text into the address kept in trustedMaster, which
 * loadMasterServer refreshes at each configuration load. A text whose port cannot be parsed, or
 * whose host does not resolve, gives set true and resolved false, the state in which no sender is
 * trusted.
 */
#include "server/core/master_server.h"

#include "net/address_text.h"
#include "platform/console.h"
#include "platform/printable_text.h"
#include "server/config/server_settings.h"

MasterServer trustedMaster;

MasterServer resolveMasterServer(const std::string& text) {
    MasterServer master;
    master.set = !text.empty();
    if (!master.set) return master;
    std::string host = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        unsigned long port = 0;
        // At most five digits keeps stoul from throwing; "99999" passes this check and is refused
        // by the range test below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return master;
        port = std::stoul(digits);
        if (port < 1 || port > 65535) return master;
        master.port = static_cast<uint16_t>(port);
    }
    master.resolved = pwnet::resolveIpv4(host.c_str(), master.ip);
    return master;
}

void loadMasterServer() {
    trustedMaster = resolveMasterServer(serverSettings.masterServer);
    if (trustedMaster.set && !trustedMaster.resolved)
        platform::consolePrint("Master server %s cannot be resolved: its records are dropped from every sender\n",
                               platform::printableText(serverSettings.masterServer).c_str());
}
