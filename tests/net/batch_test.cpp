// Messages sent in quick succession share packets: over real UDP a burst mixing channels, kinds
// of delivery and sizes arrives whole and in order; on the logic's own clock, sends that follow
// one another closely go as batches that hold as much as fits and keep channel and kind apart;
// and a batch as the receiver takes it in is read only as far as its entries hold.
#include <gtest/gtest.h>

#include <map>

#include "net/rak_peer.h"
#include "net/transport_core.h"
#include "net/wire.h"
#include "tests/net/net_test_util.h"
#include "tests/support/core_pair.h"

using namespace nettest;

namespace {

struct Kind {
    PacketReliability reliability;
    char channel;
};

// Message i of a burst: runs of eight messages take the kinds of the table in turn; the size
// cycles through 1..80, with every 50th message larger than a batch holds.
constexpr Kind kKinds[] = {{RELIABLE_ORDERED, 0}, {RELIABLE_ORDERED, 0}, {RELIABLE_ORDERED, 1},
                           {RELIABLE, 0},         {RELIABLE_ORDERED, 0}, {RELIABLE_ORDERED, 2}};

const Kind& kindOf(uint32_t i) { return kKinds[i / 8 % std::size(kKinds)]; }

std::vector<uint8_t> message(uint32_t i) {
    size_t size = i % 50 == 49 ? 3000 : 1 + i * 7 % 80;
    std::vector<uint8_t> m(std::max<size_t>(size, 6));
    m[0] = ID_USER_PACKET_ENUM;
    std::memcpy(m.data() + 1, &i, 4);
    for (size_t k = 5; k < m.size(); ++k)
        m[k] = static_cast<uint8_t>(i * 13 + k);
    return m;
}

uint32_t numberOf(const std::vector<uint8_t>& m) {
    uint32_t i;
    std::memcpy(&i, m.data() + 1, 4);
    return i;
}

class BurstModes : public ::testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Net, BurstModes, ::testing::Values(false, true), SecurityName());

TEST_P(BurstModes, MixedBurstArrivesWholeInOrder) {
    ConnectedPair pair(GetParam());
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;

    constexpr uint32_t kCount = 1000;
    for (uint32_t i = 0; i < kCount; ++i) {
        const auto m = message(i);
        const Kind& k = kindOf(i);
        ASSERT_TRUE(client->Send(reinterpret_cast<const char*>(m.data()), static_cast<int>(m.size()), HIGH_PRIORITY,
                                 k.reliability, k.channel, serverAddr, false));
    }
    // The sender never asks for input again: what the burst left queued goes by itself.
    std::vector<Received> seen;
    size_t got = 0;
    waitFor(
        *server, [&](const Received& r) { return r.data[0] == ID_USER_PACKET_ENUM && ++got == kCount; }, 10000, &seen);
    ASSERT_EQ(got, kCount);

    std::vector<bool> arrived(kCount);
    std::map<char, uint32_t> lastOrdered;
    for (const Received& r : seen) {
        if (r.data[0] != ID_USER_PACKET_ENUM)
            continue;
        const uint32_t i = numberOf(r.data);
        ASSERT_LT(i, kCount);
        EXPECT_FALSE(arrived[i]) << "message " << i << " twice";
        arrived[i] = true;
        EXPECT_EQ(r.data, message(i)) << "message " << i;
        EXPECT_EQ(r.from, clientAddr);
        const Kind& k = kindOf(i);
        if (k.reliability == RELIABLE_ORDERED) {
            if (lastOrdered.count(k.channel)) {
                EXPECT_GT(i, lastOrdered[k.channel]) << "channel " << int(k.channel) << " out of order";
            }
            lastOrdered[k.channel] = i;
        }
    }
}

// A message too large for a batch goes to ENet as its own packet; in a burst, as alone, it
// leaves with its Send instead of waiting for the network thread.
TEST_P(BurstModes, LargeMessageLeavesWithItsSend) {
    ConnectedPair pair(GetParam());
    ASSERT_TRUE(pair.up());
    auto& [server, client, serverAddr, clientAddr] = pair;
    const std::vector<uint8_t> big = message(49);  // 3000 bytes
    for (int i = 0; i < 10; ++i) {
        const uint64_t before = client->GetStatistics(serverAddr)->datagramsSent;
        ASSERT_TRUE(client->Send(reinterpret_cast<const char*>(big.data()), static_cast<int>(big.size()),
                                 HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddr, false));
        EXPECT_GT(client->GetStatistics(serverAddr)->datagramsSent, before) << "send " << i << " stayed queued";
    }
    size_t got = 0;
    EXPECT_TRUE(waitFor(*server, [&](const Received& r) { return r.data == big && r.from == clientAddr && ++got == 10; }));
}

namespace {

using support::Bytes;
using support::CorePair;

// The messages a plain link message holds, in order: one for a data message, the entries of a
// batch; none for anything else.
std::vector<Bytes> messagesIn(const Bytes& frame) {
    std::vector<Bytes> out;
    if (frame.size() >= 2 && frame[0] == pwnet::kInnerData)
        out.emplace_back(frame.begin() + 1, frame.end());
    if (frame.size() >= 2 && frame[0] == pwnet::kInnerBatch) {
        for (size_t at = 1; at + 2 <= frame.size();) {
            const size_t n = pwnet::getU16(frame.data() + at);
            out.emplace_back(frame.begin() + at + 2, frame.begin() + at + 2 + n);
            at += 2 + n;
        }
    }
    return out;
}

// The logic's flags for message i: the burst's RELIABLE runs go unsequenced here, so that it also
// switches the kind of delivery.
uint32_t flagsOf(uint32_t i) {
    return kindOf(i).reliability == RELIABLE ? pwnet::kSendUnsequenced : pwnet::kSendReliable;
}

// What the shell does as a send returns at `nowUs`: a flush when the logic asks for one now; the
// tail is left to the caller's next request for input.
void sendReturns(pwnet::TransportCore& core, int64_t nowUs) {
    pwnet::noteSent(core, nowUs);
    if (core.out.flushNow)
        pwnet::beginFlush(core);
    core.out.flushNow = core.out.tailFlush = false;
    pwnet::sendEnded(core, nowUs);
}

// Sends message i of the mixed burst from the client's core, `gapUs` after the last send ended.
void sendFromClient(CorePair& pair, uint32_t i, int64_t gapUs) {
    const Bytes m = message(i);
    pair.now.us += gapUs;
    pwnet::sendMessage(pair.client, m.data(), m.size(), flagsOf(i), static_cast<uint8_t>(kindOf(i).channel),
                       pair.serverAddress, false);
    sendReturns(pair.client, pair.now.us);
}

}  // namespace

// Sends a microsecond apart gather into batches. Each batch keeps one channel and one kind of
// delivery and holds as much as fits: it closes only when the next message would not fit or
// differs. Every message arrives once, in the order sent.
TEST(BatchLogic, BurstGathersIntoFullBatchesThatKeepChannelAndKindApart) {
    CorePair pair(false);
    ASSERT_TRUE(pair.connect());
    pair.clientSent.clear();
    constexpr uint32_t kCount = 600;
    for (uint32_t i = 0; i < kCount; ++i)
        sendFromClient(pair, i, 1);
    pwnet::beginFlush(pair.client);  // the application asks for input
    pair.pump();

    std::vector<Bytes> carried;
    size_t batches = 0;
    const auto& sent = pair.clientSent;
    for (size_t f = 0; f < sent.size(); ++f) {
        const std::vector<Bytes> inFrame = messagesIn(sent[f].bytes);
        if (inFrame.empty())
            continue;  // a time ping
        const uint32_t first = numberOf(inFrame.front());
        EXPECT_EQ(sent[f].channel, kindOf(first).channel);
        EXPECT_EQ(sent[f].flags, flagsOf(first));
        for (const Bytes& m : inFrame) {
            EXPECT_EQ(kindOf(numberOf(m)).channel, kindOf(first).channel) << "batch from " << first << " mixes channels";
            EXPECT_EQ(flagsOf(numberOf(m)), flagsOf(first)) << "batch from " << first << " mixes kinds";
        }
        if (sent[f].bytes[0] == pwnet::kInnerBatch) {
            ++batches;
            size_t size = 1;
            for (const Bytes& m : inFrame)
                size += 2 + m.size();
            EXPECT_LE(size - 1, pwnet::kBatchBytes);
            const uint32_t next = numberOf(inFrame.back()) + 1;
            if (next < kCount && kindOf(next).channel == kindOf(first).channel && flagsOf(next) == flagsOf(first)) {
                EXPECT_GT(size - 1 + 2 + message(next).size(), pwnet::kBatchBytes)
                    << "batch from " << first << " closed with room for message " << next;
            }
        }
        carried.insert(carried.end(), inFrame.begin(), inFrame.end());
    }
    ASSERT_EQ(carried.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(carried[i], message(i)) << "message " << i;
    EXPECT_GT(batches, 0u);

    const std::vector<Bytes> delivered = pair.takeDelivered(pair.server);
    std::vector<Bytes> data;
    for (const Bytes& d : delivered)
        if (d[0] == ID_USER_PACKET_ENUM)
            data.push_back(d);
    ASSERT_EQ(data.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i)
        EXPECT_EQ(data[i], message(i));
}

// When a send leaves: alone (the last one ended long enough ago) or after a full batch, at once;
// within a burst, by the tail flush.
TEST(BatchLogic, SendLeavesAtOnceAloneOrFullAndByTheTailInABurst) {
    const struct {
        const char* name;
        int64_t gapUs;
        size_t size;
        bool inputWaits;  // the application has input still to take between the two sends
        bool flushNow, tail;
    } rows[] = {
        {"alone", pwnet::kBurstGapUs, 40, false, true, false},
        {"in a burst", 1, 40, false, false, true},
        {"in a burst, larger than a batch", 1, 3000, false, true, false},
        {"in a burst, filling the batch", 1, pwnet::kBatchBytes - 40, false, true, false},
        {"apart, while input waits", 1000, 40, true, false, true},
        {"apart, input waits, larger than a batch", 1000, 3000, true, true, false},
    };
    for (const auto& row : rows) {
        CorePair pair(true);
        ASSERT_TRUE(pair.connect()) << row.name;
        pair.takeDelivered(pair.client);
        if (row.inputWaits) {
            const Bytes input(20, ID_USER_PACKET_ENUM);
            ASSERT_TRUE(pwnet::sendMessage(pair.server, input.data(), input.size(), pwnet::kSendReliable, 0,
                                           pair.clientAddress, false));
            pwnet::beginFlush(pair.server);
            pair.pump();
            ASSERT_GT(pair.client.intake.waitingEntries, 0u) << row.name;
        }
        const Bytes first(40, ID_USER_PACKET_ENUM), second(row.size, ID_USER_PACKET_ENUM);
        ASSERT_TRUE(pwnet::sendMessage(pair.client, first.data(), first.size(), pwnet::kSendReliable, 0,
                                       pair.serverAddress, false));
        pwnet::noteSent(pair.client, pair.now.us);
        pwnet::sendEnded(pair.client, pair.now.us);
        pair.client.out.clear();
        pair.now.us += row.gapUs;
        ASSERT_TRUE(pwnet::sendMessage(pair.client, second.data(), second.size(), pwnet::kSendReliable, 0,
                                       pair.serverAddress, false));
        pwnet::noteSent(pair.client, pair.now.us);
        EXPECT_EQ(pair.client.out.flushNow, row.flushNow) << row.name;
        EXPECT_EQ(pair.client.out.tailFlush, row.tail) << row.name;
    }
}

// An application working through a backlog from two clients answers each message it takes to
// both of them, as the server relays a record. The answers gather while input waits and leave as
// one batch per connection when it asks for input and finds none.
TEST(BatchLogic, AnswersToABacklogLeaveTogetherOnceTheQueueIsEmpty) {
    CorePair pair(false);
    const size_t second = pair.addClient(loopback(40002, "127.0.0.2"));
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(pair.connect(second));
    for (pwnet::TransportCore* side : {&pair.server, &pair.client, &pair.clientAt(second)})
        pair.takeDelivered(*side);
    constexpr uint8_t kPerClient = 3;
    for (uint8_t i = 0; i < kPerClient; ++i) {
        ASSERT_TRUE(pair.send(pair.client, Bytes{ID_USER_PACKET_ENUM, i}, pair.serverAddress));
        ASSERT_TRUE(pair.send(pair.clientAt(second), Bytes{ID_USER_PACKET_ENUM, uint8_t(10 + i)}, pair.serverAddress));
    }
    pair.pump();
    ASSERT_EQ(pair.server.intake.waitingEntries, 2u * kPerClient);
    pair.serverSent.clear();

    // The shell's loop: each request for input flushes or not as the logic decides, then takes.
    auto receive = [&] {
        if (pwnet::inputRequestFlushes(pair.server))
            pwnet::beginFlush(pair.server);
        return pwnet::takeWaiting(pair.server);
    };
    std::vector<uint8_t> taken;
    while (Packet* p = receive()) {
        const Bytes answer{ID_USER_PACKET_ENUM, p->data[1]};
        taken.push_back(p->data[1]);
        std::free(p);
        const OutgoingMessage both[] = {{reinterpret_cast<const char*>(answer.data()), 2, pair.clientAddress},
                                        {reinterpret_cast<const char*>(answer.data()), 2, pair.addressOf(second)}};
        pair.now.us += 1;
        ASSERT_EQ(pwnet::sendMessages(pair.server, both, 2, pwnet::kSendReliable, 0), 2u);
        sendReturns(pair.server, pair.now.us);
    }
    EXPECT_EQ(taken, (std::vector<uint8_t>{0, 10, 1, 11, 2, 12})) << "taken in turns, in order per client";
    pair.pump();

    std::vector<std::vector<Bytes>> frames;
    for (const auto& sent : pair.serverSent)
        if (!messagesIn(sent.bytes).empty())
            frames.push_back(messagesIn(sent.bytes));
    ASSERT_EQ(frames.size(), 2u) << "one batch for each client";
    std::vector<Bytes> expected;
    for (uint8_t t : taken)
        expected.push_back({ID_USER_PACKET_ENUM, t});
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(frames[1], expected);
    for (size_t c : {size_t{0}, second})
        EXPECT_EQ(pair.takeDelivered(pair.clientAt(c)), expected) << "client " << c;
}

TEST(BatchIntakeTest, EntriesAreReadAsFarAsTheyHold) {
    auto entry = [](Bytes payload) {
        Bytes e = payload;
        e.insert(e.begin(), {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)});
        return e;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all{pwnet::kInnerBatch};
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes a{ID_USER_PACKET_ENUM, 'a'}, b{ID_USER_PACKET_ENUM, 'b', 'b', 'b'};
    const struct {
        const char* name;
        Bytes batch;
        std::vector<Bytes> delivered;
    } rows[] = {
        {"two entries", join({entry(a), entry(b)}), {a, b}},
        {"length past the end", join({entry(a), Bytes{9, 0, 1, 2}}), {a}},
        {"empty entry ends it", join({entry(a), Bytes{0, 0}, entry(b)}), {a}},
        {"lone length byte", join({entry(b), Bytes{1}}), {b}},
        {"nothing after the kind", join({}), {}},
        {"length near 64 KiB", join({Bytes{0xFF, 0xFF, 1}}), {}},
    };
    for (bool secured : {false, true}) {
        CorePair pair(secured);
        ASSERT_TRUE(pair.connect());
        pair.takeDelivered(pair.server);
        for (const auto& row : rows) {
            Bytes frame;
            ASSERT_TRUE(pwnet::frameInner(pair.client, *pair.clientConnection(), row.batch[0], row.batch.data() + 1,
                                          row.batch.size() - 1, frame));
            pwnet::onLinkReceive(pair.server, pair.now, CorePair::kLink, frame.data(), frame.size());
            std::vector<Bytes> got;
            for (const Bytes& d : pair.takeDelivered(pair.server))
                if (d[0] >= ID_USER_PACKET_ENUM)
                    got.push_back(d);
            EXPECT_EQ(got, row.delivered) << row.name << (secured ? ", secured" : ", plain");
            EXPECT_TRUE(pair.serverConnection()) << row.name;
        }
    }
}
