#include "tests/support/loopback_client.h"

#include "protocol/record_kinds.h"

namespace support {

int Received::id() const { return protocol::packetIdentifier(bytes.data(), bytes.size()); }

// Bytes too short to reach past the origin field leave the address as constructed, and that
// default is what gets converted.
SystemAddress Received::origin() const {
    KSTMP::FakeAddress address;
    if (bytes.size() >= offsetof(KSTMP::BaseCommand, origin) + sizeof address)
        std::memcpy(static_cast<void*>(&address), bytes.data() + offsetof(KSTMP::BaseCommand, origin), sizeof address);
    return address.toSystemAddress();
}

LoopbackClient::LoopbackClient(unsigned short serverPort, ClientKind kind, unsigned short localPort)
    : peer_(RakNetworkFactory::GetRakPeerInterface()), kind_(kind) {
    SocketDescriptor socket(localPort, "127.0.0.1");
    server_.SetBinaryAddress("127.0.0.1");
    server_.port = serverPort;
    // On a failed startup no connection is attempted; the destructor still shuts the peer down and
    // destroys it.
    if (!peer_->Startup(1, 30, &socket, 1)) {
        refused_ = true;
        return;
    }
    if (kind_ == ClientKind::game)
        peer_->SetOccasionalPing(true);
    // Connect only starts the attempt; its outcome arrives later as a packet that poll() turns
    // into a flag.
    if (!peer_->Connect("127.0.0.1", serverPort, "", 0))
        refused_ = true;
}

LoopbackClient::~LoopbackClient() {
    peer_->Shutdown(0);
    RakNetworkFactory::DestroyRakPeerInterface(peer_);
}

SystemAddress LoopbackClient::address() const { return peer_->GetExternalID(server_); }

void LoopbackClient::sendBytes(const void* data, size_t length) {
    // Every send goes high priority, reliable and ordered on channel 0 to the server alone, never
    // broadcast.
    peer_->Send(static_cast<const char*>(data), static_cast<int>(length), HIGH_PRIORITY, RELIABLE_ORDERED, 0, server_,
                false);
}

void LoopbackClient::send(const KSTMP::BaseCommand& record) {
    // The bytes are read from the record's start for record.size bytes, so a derived record passed
    // as its base is still sent whole.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    if (kind_ == ClientKind::bare) {
        sendBytes(bytes, static_cast<size_t>(record.size));
        return;
    }
    // Copying the record keeps only its base part: the stamped header that will overwrite the
    // front of the full bytes.
    KSTMP::BaseCommand header = record;
    header.origin = address();
    header.timeStamp = RakNet::GetTime();
    std::vector<unsigned char> stamped(bytes, bytes + record.size);
    // The min keeps a record whose size is below the header's from being overrun; only its
    // record.size bytes are then overwritten.
    std::memcpy(stamped.data(), &header, std::min(sizeof header, stamped.size()));
    sendBytes(stamped.data(), stamped.size());
}

void LoopbackClient::notify(int code, int param) {
    KSTMP::Notifier notifier;
    notifier.code = code;
    notifier.param = param;
    send(notifier);
}

// For example, join(2) sends four records: the login, the player info, and two slot records that
// each ask for 2 slots. Zero or fewer slots sends no slot record.
void LoopbackClient::join(int slots) {
    send(KSTMP::LogIn{});
    KSTMP::PlayerInfo info;
    info.joined = 1;
    send(info);
    for (int i = 0; i < slots; ++i) {
        KSTMP::SlotInfo slot;
        slot.playerSlots = static_cast<int8_t>(slots);
        send(slot);
    }
}

void LoopbackClient::sendShip(int ownerShipIndex, int team, int shipClass, KSTMP::VC3 position) {
    KSTMP::ShipInfo ship;
    ship.owner = address();
    ship.ownerShipIndex = static_cast<int8_t>(ownerShipIndex);
    ship.team = static_cast<int8_t>(team);
    ship.shipClass = static_cast<uint8_t>(shipClass);
    ship.position = position;
    send(ship);
}

void LoopbackClient::poll() {
    // Each span is copied into a Received, because the packet behind it is freed as soon as the
    // callback returns.
    poll([this](std::span<const unsigned char> bytes) { inbox_.push_back(Received{{bytes.begin(), bytes.end()}}); });
}

void LoopbackClient::poll(const std::function<void(std::span<const unsigned char>)>& take) {
    while (Packet* packet = peer_->Receive()) {
        // An empty packet reads as 255, so data[0] is never read past the end.
        const unsigned char first = packet->length > 0 ? packet->data[0] : 255;
        if (first == ID_CONNECTION_REQUEST_ACCEPTED)
            connected_ = true;
        else if (first == ID_DISCONNECTION_NOTIFICATION || first == ID_CONNECTION_LOST) {
            connected_ = false;
            disconnected_ = true;
        }
        else if (first == ID_CONNECTION_BANNED || first == ID_NO_FREE_INCOMING_CONNECTIONS ||
                 first == ID_CONNECTION_ATTEMPT_FAILED)
            refused_ = true;
        else if (first == ID_TIMESTAMP || first >= ID_USER_PACKET_ENUM)
            take(std::span<const unsigned char>(packet->data, packet->length));
        // Freed after `take` returns, so a span is valid only during that call.
        peer_->DeallocatePacket(packet);
    }
}

int LoopbackClient::count(int id) const {
    return static_cast<int>(std::count_if(inbox_.begin(), inbox_.end(), [id](const Received& r) { return r.id() == id; }));
}

std::vector<Received> LoopbackClient::records(int id) const {
    std::vector<Received> found;
    for (const Received& r : inbox_)
        if (r.id() == id)
            found.push_back(r);
    return found;
}

// Goes through the typed records, so only whole Notifier records with the matching packet
// identifier are checked for the code.
std::vector<KSTMP::Notifier> LoopbackClient::notices(int code) const {
    std::vector<KSTMP::Notifier> found;
    for (const KSTMP::Notifier& n : records<KSTMP::Notifier>())
        if (n.code == code)
            found.push_back(n);
    return found;
}

std::vector<uint32_t> LoopbackClient::phases() const {
    std::vector<uint32_t> found;
    for (const KSTMP::ConnectionStatus& s : records<KSTMP::ConnectionStatus>())
        found.push_back(s.phase);
    return found;
}

}  // namespace support
