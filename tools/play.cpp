// `play`: one or more bots join a server, go through the lobby and play battles by a simple script.
#include "tools/play.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace KSTMP;

// The stages from connecting to reserving are advanced by the switch in step; lobby, battle and
// over follow the server's phase in onPhase; done and failed end the bot's part in runPlay's loop.
enum class Stage { connecting, loggingIn, joining, reserving, lobby, battle, over, done, failed };

// One of the bot's own ships, matched to the server's ship record by ownerIndex, its position in
// the bot's reservation order.
struct OwnShip {
    int ownerIndex = 0;
    int index = -1;  // registry index once the server announced it
    bool afloat = true;
    uint64_t sinkAtMs = 0;  // 0: not to be sunk
    // Set once the damage record before the sinking went out, so it is sent only once.
    bool damaged = false;
};

// What the bot knows of any ship in the game, its own included, gathered from ship, loss and
// respawn records.
struct KnownShip {
    int team = -1;
    bool afloat = true;
};

// Everything one bot needs; each bot has its own manager and is polled by step in turn.
struct Bot {
    RAROREzovedodidAdizora manager;
    std::string name;
    Stage stage = Stage::connecting;
    FakeAddress serverKey;  // game-list key (the server's own address as it announces it)
    FakeAddress seenAs;     // this bot's address as the server knows it, from its player list
    // Meaningful only when `seen`; ship records whose owner equals it are this bot's.
    bool seen = false;
    // `serverKey` is meaningful only when this is true.
    bool haveKey = false;
    uint32_t phase = 0;
    bool phaseKnown = false;
    int team = -1;
    int reserved = 0;
    // Counted over the whole reserving stage to cap the retries there.
    int slotRequests = 0;
    // Set by setStage; the 10-second timeouts of the early stages are measured from it.
    uint64_t stageSince = 0;
    std::vector<OwnShip> ships;
    // Keyed by server ship index; the map's order gives planBattle and attackerFor the lowest
    // index first.
    std::map<int, KnownShip> registry;
    std::map<int, BuoyInfo> buoys;
    std::map<int, int> scores;
    // Each one guards a message sent once per battle; resetBattle clears them.
    bool shipsSent = false, spawnSent = false, playSent = false;
    uint64_t battleStart = 0, lastMove = 0, lastShot = 0;
    bool planned = false;
    int result = -2;  // from ntf_game_result; -2 none
    bool resultPending = false;  // game over seen, result not reported yet
    int battlesDone = 0;
    std::string error;
};


// Flushed at once so progress shows while stdout is a pipe.
void say(const Bot& bot, const std::string& text) {
    std::printf("%s: %s\n", bot.name.c_str(), text.c_str());
    std::fflush(stdout);
}

// runPlay sees the failed stage after the step, prints `why` and exits with 1.
void fail(Bot& bot, const std::string& why) {
    bot.error = why;
    bot.stage = Stage::failed;
}

void setStage(Bot& bot, Stage stage) {
    bot.stage = stage;
    bot.stageSince = nowMs();
}

// Sends a coded notice to the server; what `param` carries depends on `code`.
void notify(Bot& bot, const Endpoint& server, int32_t code, int32_t param) {
    Notifier n;
    n.code = code;
    n.param = param;
    n.target = fakeAddressOf(server);
    bot.manager.sendCmd(&n);
}

// `want` is the total number of slots wanted; each call counts toward the retry cap of the
// reserving stage.
void requestSlot(Bot& bot, const Endpoint& server, int want) {
    SlotInfo slot;
    slot.playerSlots = int8_t(want);
    slot.target = fakeAddressOf(server);
    bot.manager.sendCmd(&slot);
    ++bot.slotRequests;
}

// Clears only what belongs to one battle; team, own identity, reserved count and battlesDone stay,
// so the next battle registers its ships in the same slots.
void resetBattle(Bot& bot) {
    bot.ships.clear();
    bot.registry.clear();
    bot.buoys.clear();
    bot.scores.clear();
    bot.shipsSent = bot.spawnSent = bot.playSent = bot.planned = false;
    bot.result = -2;
    bot.resultPending = false;
}

// Sends one ship record per reserved slot, cycling through the classes the game offers. Example: 3
// slots and classes {2, 5} give 2, 5, 2, placed 20 apart along x, at z 400 for team 1 and 0
// otherwise.
void registerShips(Bot& bot, const Endpoint& server, const GameType& game) {
    std::vector<int> classes;
    // Entries of 255 in the list are skipped.
    for (uint8_t c : game.availableShips)
        if (c != 255) classes.push_back(c);
    // Class 3 is used when no entry of the list is left.
    if (classes.empty()) classes.push_back(3);
    for (int i = 0; i < bot.reserved; ++i) {
        ShipInfo ship;
        ship.owner = bot.seenAs;
        ship.ownerShipIndex = int8_t(i);
        // -1 leaves the index to the server; it returns in a ship record that readQueue matches to
        // this slot.
        ship.shipIndex = -1;
        ship.shipClass = uint8_t(classes[size_t(i) % classes.size()]);
        ship.team = int8_t(bot.team);
        ship.afloat = 1;
        ship.position = VC3(float(20 * i), 0, float(bot.team == 1 ? 400 : 0));
        setField(ship.name, bot.name + " #" + std::to_string(i + 1));
        ship.target = fakeAddressOf(server);
        bot.manager.sendCmd(&ship);
        OwnShip own;
        own.ownerIndex = i;
        bot.ships.push_back(own);
    }
    bot.shipsSent = true;
}

// Decides which of this bot's ships sink, so that the battle's end rule fires:
// last ship floating keeps the lowest registry index afloat; team games sink team 1.
void planBattle(Bot& bot, int gameType) {
    // Set first so the plan is made once per battle.
    bot.planned = true;
    // The survivor is the lowest index in the whole registry, which may be another bot's ship;
    // with an empty registry it is -1 and every own ship with a known index sinks.
    int survivor = bot.registry.empty() ? -1 : bot.registry.begin()->first;
    int k = 0;
    for (OwnShip& s : bot.ships) {
        bool sinks = false;
        if (gameType == protocol::gameTypeLastShipFloating) sinks = s.index != survivor;
        // In team games every ship of a team-1 bot sinks; other game types leave sinkAtMs at 0, so
        // nothing sinks.
        if (gameType == protocol::gameTypeTeamDeathMatch || gameType == protocol::gameTypeCommanderVsCommander || gameType == protocol::gameTypeTeamVsTeam) sinks = bot.team == 1;
        // `k` counts only sinking ships, staggering them: 1500, 1900, 2300 ms after battleStart.
        if (sinks) s.sinkAtMs = bot.battleStart + 1500 + 400 * uint64_t(k++);
    }
}

// The lowest-index afloat ship other than the victim, from any team in last ship floating and from
// another team otherwise; -1 when none qualifies.
int attackerFor(const Bot& bot, int victim, int gameType) {
    const int victimTeam = bot.registry.count(victim) ? bot.registry.at(victim).team : -1;
    for (const auto& [index, ship] : bot.registry)
        if (index != victim && ship.afloat && (gameType == protocol::gameTypeLastShipFloating || ship.team != victimTeam)) return index;
    return -1;
}

// Called twice per ship from step: 500 ms before its time with `final` false, as damage alone,
// then with `final` true to sink it.
void sink(Bot& bot, const Endpoint& server, OwnShip& ship, int gameType, bool final) {
    Damagelevel damage;
    damage.shipIndex = int8_t(ship.index);
    damage.hull = 100;
    damage.sails = 50;
    damage.crew = 30;
    damage.attackerIndex = int16_t(attackerFor(bot, ship.index, gameType));
    // Without an attacker the damage is sent as not by a ship.
    damage.byShip = damage.attackerIndex >= 0 ? 1 : 0;
    damage.damageKind = 1;
    damage.sunk = final ? 1 : 0;
    damage.target = fakeAddressOf(server);
    bot.manager.sendCmd(&damage);
    if (final) {
        // Clearing `afloat` stops sail, fire and step's sinking loop from using this ship again.
        notify(bot, server, ntf_ship_lost_a, ship.index);
        ship.afloat = false;
        say(bot, "ship " + std::to_string(ship.index) + " sunk by ship " + std::to_string(damage.attackerIndex));
    }
}

void sail(Bot& bot, const Endpoint& server, uint64_t now) {
    // Seconds since the battle began, the angle of the circle below.
    const float t = float(now - bot.battleStart) / 1000.0f;
    for (const OwnShip& s : bot.ships) {
        if (!s.afloat || s.index < 0) continue;
        Coordinates c;
        c.shipIndex = int8_t(s.index);
        // Each ship circles (100, 100) at radius 50, one turn in about 6.3 s; adding the index
        // puts ships at different angles.
        c.position = VC3(100.0f + 50.0f * std::cos(t + float(s.index)), 0, 100.0f + 50.0f * std::sin(t + float(s.index)));
        c.positionB = c.position;
        c.target = fakeAddressOf(server);
        bot.manager.sendCmd(&c);
    }
}

// One shot per call, from the first own ship afloat with a known index, between fixed points.
void fire(Bot& bot, const Endpoint& server) {
    for (const OwnShip& s : bot.ships) {
        if (!s.afloat || s.index < 0) continue;
        CannonShot shot;
        shot.ballType = 1;
        shot.hitTime = 800;
        shot.from = VC3(100, 2, 100);
        shot.to = VC3(150, 0, 150);
        shot.target = fakeAddressOf(server);
        bot.manager.sendCmd(&shot);
        return;
    }
}

// Domination: capture the buoys whose number matches the team's parity, once each holder change.
void captureBuoys(Bot& bot, const Endpoint& server) {
    // The last own ship afloat in the list is used.
    int myShip = -1;
    for (const OwnShip& s : bot.ships)
        if (s.afloat && s.index >= 0) myShip = s.index;
    if (myShip < 0 || bot.team < 0) return;
    for (auto& [id, buoy] : bot.buoys) {
        // Team parity picks the buoys: team 0 takes even ids, team 1 odd ones; a buoy already held
        // is skipped.
        if (id % 2 != bot.team % 2 || buoy.team == bot.team) continue;
        BuoyInfo capture = buoy;
        capture.team = int8_t(bot.team);
        capture.ship = int8_t(myShip);
        capture.target = fakeAddressOf(server);
        bot.manager.sendCmd(&capture);
        // The local copy is updated so the capture is not resent each step; a later buoy record
        // from the server overwrites it.
        buoy.team = int8_t(bot.team);
        say(bot, "captured buoy " + std::to_string(id) + " with ship " + std::to_string(myShip));
    }
}

// Handles every record cached since the last call, then clears the cache so each is handled once.
// `reportScores` is true only for the first bot, so score lines are not repeated per bot.
void readQueue(Bot& bot, bool reportScores) {
    RAROREzovedodidAdizora& m = bot.manager;
    for (unsigned i = 0; i < m.getCmdCount(); ++i) {
        BaseCommand* record = m.getCmd(int(i));
        if (!record) continue;
        switch (record->getPacketID()) {
            case cmd_notifier: {
                auto* n = static_cast<Notifier*>(record);
                // Only the low 16 bits of param are the team; the first announcement is printed,
                // later ones update silently.
                if (n->code == ntf_team_id && bot.team < 0) {
                    bot.team = n->param & 0xFFFF;
                    say(bot, "team " + std::to_string(bot.team));
                } else if (n->code == ntf_team_id) {
                    bot.team = n->param & 0xFFFF;
                } else if (n->code == ntf_game_result) {
                    bot.result = n->param;
                } else if (n->code == ntf_ship_lost_a || n->code == ntf_ship_lost_b) {
                    // A loss is recorded only for ships already in the registry.
                    if (bot.registry.count(n->param)) bot.registry[n->param].afloat = false;
                }
                break;
            }
            case cmd_ship_info: {
                auto* s = static_cast<ShipInfo*>(record);
                // Every ship record overwrites the registry entry; own ships are matched by owner
                // address and owner slot, and a line is printed only when the index changes.
                bot.registry[s->shipIndex] = KnownShip{s->team, s->afloat != 0};
                if (bot.seen && s->owner == bot.seenAs)
                    for (OwnShip& own : bot.ships)
                        if (own.ownerIndex == s->ownerShipIndex && own.index != s->shipIndex) {
                            own.index = s->shipIndex;
                            say(bot, "ship " + std::to_string(own.ownerIndex + 1) + " has index " +
                                         std::to_string(own.index));
                        }
                break;
            }
            case cmd_player_info: {
                // The server fills `address` with the sender as it sees it; the local port tells
                // which entry is ours (the local address itself may differ, e.g. on loopback).
                auto* p = static_cast<PlayerInfo*>(record);
                // Only the first matching entry is taken; it must also be joined and carry this
                // bot's name.
                if (!bot.seen && p->joined == 1 && p->address.port == m.getPlayerStr().port &&
                    fieldText(p->name) == bot.name) {
                    bot.seenAs = p->address;
                    bot.seen = true;
                }
                break;
            }
            case cmd_respawn_ship: {
                auto* r = static_cast<RespawnShip*>(record);
                // A respawn marks the ship afloat both in the registry and in the bot's own list.
                if (bot.registry.count(r->shipIndex)) bot.registry[r->shipIndex].afloat = true;
                for (OwnShip& own : bot.ships)
                    if (own.index == r->shipIndex) own.afloat = true;
                break;
            }
            case cmd_buoy_info: {
                auto* b = static_cast<BuoyInfo*>(record);
                bot.buoys[b->buoyId] = *b;
                break;
            }
            case cmd_team_score: {
                auto* t = static_cast<TeamScore*>(record);
                auto it = bot.scores.find(t->team);
                // Printed the first time a team's score is seen and on each change.
                if (reportScores && (it == bot.scores.end() || it->second != t->score))
                    say(bot, "score of team " + std::to_string(t->team) + ": " + std::to_string(t->score));
                bot.scores[t->team] = t->score;
                break;
            }
            default:
                break;
        }
    }
    m.clearCache();
}

// Last ship floating is judged from the registry's afloat entries, not from a server record. In
// team games -2 means no result and other negatives a draw. Other game types print nothing.
void reportResult(Bot& bot, int gameType) {
    if (gameType == protocol::gameTypeLastShipFloating) {
        int afloat = 0;
        std::string last;
        for (const auto& [index, ship] : bot.registry)
            if (ship.afloat) {
                ++afloat;
                last = std::to_string(index);
            }
        say(bot, afloat == 1 ? "result: ship " + last + " is the last afloat"
                             : "result: " + std::to_string(afloat) + " ships afloat at the end");
    } else if (gameType >= protocol::gameTypeTeamDeathMatch && gameType <= protocol::gameTypeTeamVsTeam) {
        if (bot.result == -2)
            say(bot, "result: none received");
        else if (bot.result < 0)
            say(bot, "result: draw");
        else
            say(bot, std::string("result: team ") + std::to_string(bot.result) + " wins" +
                         (bot.result == bot.team ? " (our team)" : ""));
    }
}

// A team battle's result comes in its own record after the game-over announcement, possibly a
// moment later: it is reported once it arrived, or as missing once the server moved on.
void reportResultWhenKnown(Bot& bot, int gameType, bool serverMovedOn) {
    if (!bot.resultPending) return;
    const bool teamGame = gameType >= protocol::gameTypeTeamDeathMatch && gameType <= protocol::gameTypeTeamVsTeam;
    // While the server stays in game over, a team game waits for the result record.
    if (teamGame && bot.result == -2 && !serverMovedOn) return;
    reportResult(bot, gameType);
    bot.resultPending = false;
}

// Called when the server's phase differs from the last one seen, or on the first step past the
// early stages.
void onPhase(Bot& bot, const PlayOptions& options, const GameType& game, uint32_t phase) {
    const uint32_t previous = bot.phase;
    bot.phase = phase;
    bot.phaseKnown = true;
    say(bot, "phase " + std::to_string(phase) + " (" + phaseLabel(phase) + ")");
    const int gameType = int32_t(game.gameType);
    if (bot.stage == Stage::lobby || bot.stage == Stage::battle) {
        // Ships are registered at whichever of these phases is seen first; shipsSent stops
        // repeats.
        if ((phase == protocol::phaseInitialize || phase == protocol::phaseSpawn || phase == protocol::phaseInGame) &&
            !bot.shipsSent)
            registerShips(bot, options.server, game);
        if (phase == protocol::phaseSpawn && !bot.playSent) {
            notify(bot, options.server, ntf_ready_to_play, 0);
            bot.playSent = true;
        }
        if (phase == protocol::phaseInGame) {
            setStage(bot, Stage::battle);
            // battleStart anchors the sinking times, the sailing circle and --quit-after.
            bot.battleStart = nowMs();
            if (gameType == protocol::gameTypeDomination) notify(bot, options.server, ntf_buoys_request, 0);
        }
        if (phase == protocol::phaseGameOver) {
            setStage(bot, Stage::over);
            bot.resultPending = true;
            reportResultWhenKnown(bot, gameType, false);
        }
    } else if (bot.stage == Stage::over && phase == protocol::phaseReservations && previous != protocol::phaseReservations) {
        reportResultWhenKnown(bot, gameType, true);
        ++bot.battlesDone;
        say(bot, "battle " + std::to_string(bot.battlesDone) + " over, server back to phase 0");
        if (bot.battlesDone >= options.battles) {
            setStage(bot, Stage::done);
        } else {
            resetBattle(bot);
            // Ready to init again puts the bot into the next battle's lobby.
            notify(bot, options.server, ntf_ready_to_init, 0);
            setStage(bot, Stage::lobby);
        }
    }
}

// One poll of one bot: pump the manager, read its records, watch for a failed connection, then
// advance the stage or play.
void step(Bot& bot, const PlayOptions& options, bool reportScores) {
    RAROREzovedodidAdizora& m = bot.manager;
    const Endpoint& server = options.server;
    m.update(0);
    readQueue(bot, reportScores);
    // A failed-attempt line is fatal only while connecting.
    if (drainMessages(m, options.verbose, bot.name + ": ") && bot.stage == Stage::connecting) {
        fail(bot, "cannot connect to " + server.text + ": the connection attempt failed");
        return;
    }
    const uint64_t now = nowMs();
    // The key is settled once: the address the user gave when the game list holds it, or the
    // single game's own origin when the server announces itself under another address. With
    // several games and none matching, it keeps waiting.
    if (!bot.haveKey) {
        const std::vector<GameType>& games = *m.getAllGames();
        if (m.getGame(fakeAddressOf(server))) {
            bot.serverKey = fakeAddressOf(server);
            bot.haveKey = true;
        } else if (games.size() == 1) {
            bot.serverKey = games[0].origin;
            bot.haveKey = true;
        }
    }
    GameType* game = bot.haveKey ? m.getGame(bot.serverKey) : nullptr;
    // Past connecting, a missing game record means the server is gone.
    if (bot.stage != Stage::connecting && !game) {
        fail(bot, "lost the connection to " + server.text);
        return;
    }

    switch (bot.stage) {
        case Stage::connecting:
            if (game) {
                say(bot, std::string("connected to ") + fieldText(game->name) + " (" + protocol::gameTypeName(int32_t(game->gameType)) +
                             ", phase " + std::to_string(game->phase) + ")");
                LogIn login;
                setField(login.userName, bot.name);
                setField(login.password, options.password);
                m.sendLogin(&login, server.ip, server.port);
                setStage(bot, Stage::loggingIn);
            } else if (now - bot.stageSince > 10000) {
                fail(bot, "cannot connect to " + server.text + ": no answer");
            }
            return;
        case Stage::loggingIn: {
            // 0 is taken as no verdict yet; any other value not accepted ends the bot.
            const int verdict = m.isAccepted(fakeAddressOf(server));
            if (verdict == protocol::verdictOpen || verdict == protocol::verdictAccepted) {
                say(bot, "logged in (verdict " + std::to_string(verdict) + ")");
                PlayerInfo player;
                setField(player.name, bot.name);
                player.joined = 1;
                player.target = fakeAddressOf(server);
                m.sendCmd(&player);
                setStage(bot, Stage::joining);
            } else if (verdict == protocol::verdictDeclined) {
                fail(bot, "login declined: wrong password");
            } else if (verdict == protocol::verdictFull) {
                fail(bot, "login refused: the game is full");
            } else if (verdict != 0) {
                fail(bot, "login refused with verdict " + std::to_string(verdict));
            } else if (now - bot.stageSince > 10000) {
                fail(bot, "no login verdict from " + server.text);
            }
            return;
        }
        case Stage::joining:
            // The team and the bot's own player entry are both needed; seenAs identifies its ships
            // later.
            if (bot.team >= 0 && bot.seen) {
                m.gamesRead();
                requestSlot(bot, server, options.ships);
                setStage(bot, Stage::reserving);
            } else if (now - bot.stageSince > 10000) {
                fail(bot, "no team given by " + server.text);
            }
            return;
        case Stage::reserving:
            if (m.isGameListChanged()) {
                m.gamesRead();
                bot.reserved = game->yourReservedSlots;
                // With no free slots or the per-player maximum reached, further requests are not
                // sent.
                const bool stuck = game->freeSlots == 0 || bot.reserved >= game->maxShipsPerPlayer;
                // Retries until enough slots are held, within a cap: for 2 ships, up to 16
                // requests.
                if (bot.reserved < options.ships && !stuck && bot.slotRequests < 4 * options.ships + 8) {
                    requestSlot(bot, server, options.ships);
                    return;
                }
                // Any slot is enough to play; only none at all fails.
                if (bot.reserved == 0) {
                    fail(bot, "no ship slot free on " + server.text);
                    return;
                }
                say(bot, "reserved " + std::to_string(bot.reserved) + " slots");
                notify(bot, server, ntf_ready_to_init, 0);
                setStage(bot, Stage::lobby);
            } else if (now - bot.stageSince > 10000) {
                fail(bot, "no answer to the slot request from " + server.text);
            }
            return;
        default:
            break;
    }

    if (game->phase != bot.phase || !bot.phaseKnown) onPhase(bot, options, *game, game->phase);
    if (bot.stage == Stage::over) reportResultWhenKnown(bot, int32_t(game->gameType), false);
    // Spawn is asked for only when every own ship has its server index, since sinking and sailing
    // address ships by it.
    if (bot.stage == Stage::lobby && bot.shipsSent && !bot.spawnSent) {
        bool known = true;
        for (const OwnShip& s : bot.ships) known = known && s.index >= 0;
        if (known) {
            notify(bot, server, ntf_ready_to_spawn, 0);
            bot.spawnSent = true;
        }
    }
    if (bot.stage != Stage::battle) return;
    const int gameType = int32_t(game->gameType);
    if (!bot.planned) planBattle(bot, gameType);
    // Positions go out every 100 ms, a shot every second.
    if (now - bot.lastMove >= 100) {
        sail(bot, server, now);
        bot.lastMove = now;
    }
    if (now - bot.lastShot >= 1000) {
        fire(bot, server);
        bot.lastShot = now;
    }
    for (OwnShip& s : bot.ships) {
        if (!s.afloat || s.sinkAtMs == 0 || s.index < 0) continue;
        // The damage record goes 500 ms ahead; a late step can send it and the sinking together.
        if (!s.damaged && now + 500 >= s.sinkAtMs) {
            sink(bot, server, s, gameType, false);
            s.damaged = true;
        }
        if (now >= s.sinkAtMs) sink(bot, server, s, gameType, true);
    }
    if (gameType == protocol::gameTypeDomination) captureBuoys(bot, server);
}

}  // namespace

// All bots open their connections before polling starts; any bot failing ends the whole run with
// status 1.
int runPlay(const PlayOptions& options) {
    std::vector<std::unique_ptr<Bot>> bots;
    for (int i = 0; i < options.bots; ++i) {
        auto bot = std::make_unique<Bot>();
        bot->name = options.bots == 1 ? options.name : options.name + "-" + std::to_string(i + 1);
        bot->manager.openConnection();
        char line[511];
        bool opened = true;
        while (bot->manager.getMessage(line)) {
            // Opening is judged by the text of the manager's log lines.
            if (std::string(line).find("Failed to initialize") != std::string::npos) opened = false;
            if (options.verbose) std::fprintf(stderr, "%s: %s\n", bot->name.c_str(), line);
        }
        if (!opened) {
            std::fprintf(stderr, "tidelink-cli: error: %s could not open a network port\n", bot->name.c_str());
            return 1;
        }
        bot->manager.addConnection(options.server.ip, options.server.port);
        setStage(*bot, Stage::connecting);
        bots.push_back(std::move(bot));
    }

    const uint64_t start = nowMs();
    while (true) {
        bool allDone = true;
        for (size_t i = 0; i < bots.size(); ++i) {
            Bot& bot = *bots[i];
            if (bot.stage == Stage::done) continue;
            // Only the first bot reports scores.
            step(bot, options, i == 0);
            if (bot.stage == Stage::failed) {
                std::fprintf(stderr, "tidelink-cli: error: %s: %s\n", bot.name.c_str(), bot.error.c_str());
                return 1;
            }
            allDone = allDone && bot.stage == Stage::done;
        }
        if (allDone) {
            std::printf("all battles finished\n");
            return 0;
        }
        // A negative value turns leaving off.
        if (options.quitAfterS >= 0) {
            bool leave = true;
            for (const auto& bot : bots)
                leave = leave && bot->stage == Stage::battle &&
                        nowMs() - bot->battleStart >= uint64_t(options.quitAfterS) * 1000;
            if (leave) {
                // Let what was sent be acknowledged first, so the disconnection notice goes out.
                const uint64_t until = nowMs() + 300;
                while (nowMs() < until) {
                    for (auto& bot : bots) {
                        bot->manager.update(0);
                        bot->manager.clearCache();
                        drainMessages(bot->manager, options.verbose, bot->name + ": ");
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                for (auto& bot : bots) {
                    bot->manager.closeConnection();
                    say(*bot, "left the battle");
                }
                return 0;
            }
        }
        // The timeout covers the whole run, not each battle.
        if (secondsSince(start) > options.timeoutS) {
            std::fprintf(stderr, "tidelink-cli: error: no battle end within %d s\n", options.timeoutS);
            return 1;
        }
        // Polls every 5 ms between rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
