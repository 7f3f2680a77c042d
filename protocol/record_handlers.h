// Handler tables: a receiver lists the records it takes, each with the function that takes it,
// and hands every received record to its entry, read in place from the packet.
//
//   void onShipInfo(const SystemAddress& sender, KSTMP::ShipInfo* ship);
//   constexpr auto handlers = protocol::handlerTable<const SystemAddress&>(
//       protocol::accept<KSTMP::BaseCommand>(),  // taken, nothing to call
//       protocol::on<&onShipInfo>());            // identifier and record type from the signature
//   protocol::dispatchRecord(handlers, packet->data, packet->length, sender);
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "protocol/record_kinds.h"

namespace protocol {

namespace detail {

// The record type a handler takes: what its last parameter points to (const when the handler
// only reads). A handler is a function or a member function returning void.
template <class... Parameters>
struct LastPointee {
    static_assert(sizeof...(Parameters) > 0, "a handler's last parameter points to the record");
    using Last = std::tuple_element_t<sizeof...(Parameters) - 1, std::tuple<Parameters...>>;
    static_assert(std::is_pointer_v<Last>, "a handler's last parameter points to the record");
    using type = std::remove_pointer_t<Last>;
};

template <class Handler>
struct HandlerRecord;
template <class... Parameters>
struct HandlerRecord<void (*)(Parameters...)> : LastPointee<Parameters...> {};
template <class Object, class... Parameters>
struct HandlerRecord<void (Object::*)(Parameters...)> : LastPointee<Parameters...> {};
template <class Object, class... Parameters>
struct HandlerRecord<void (Object::*)(Parameters...) const> : LastPointee<Parameters...> {};

}  // namespace detail

// An entry in the making: made by on<handler>(), it becomes a RecordHandler of any table whose
// arguments the handler takes.
template <auto handler>
struct HandlerEntry {
    using Record = typename detail::HandlerRecord<decltype(handler)>::type;
    uint8_t id;
};

// A record a receiver takes without a handler.
struct AcceptedRecord {
    uint8_t id;
};

// One entry of a handler table. `call` hands the record to its handler after the receiver's
// extra arguments `Args`; nullptr for a record taken without a handler.
template <class... Args>
struct RecordHandler {
    using Call = void (*)(unsigned char* record, Args... args);

    uint8_t id;
    Call call;

    constexpr RecordHandler(AcceptedRecord accepted) : id(accepted.id), call(nullptr) {}

    template <auto handler>
    constexpr RecordHandler(HandlerEntry<handler> entry) : id(entry.id), call(&invoke<handler>) {
        static_assert(std::is_invocable_v<decltype(handler), Args..., typename HandlerEntry<handler>::Record*>,
                      "the handler must take the table's arguments followed by the record");
    }

private:
    // The packet's bytes seen as the record: records are packed, so any address holds one.
    template <auto handler>
    static void invoke(unsigned char* record, Args... args) {
        using Record = typename HandlerEntry<handler>::Record;
        std::invoke(handler, std::forward<Args>(args)..., reinterpret_cast<Record*>(record));
    }
};

// The entry for `handler`: a function `void(Args..., Record*)`, or a member function
// `void Object::(Args..., Record*)` in a table whose arguments are Object&, Args... (the pointer
// may be to const). The identifier is Record's.
template <auto handler>
constexpr HandlerEntry<handler> on() {
    using Record = std::remove_const_t<typename HandlerEntry<handler>::Record>;
    static_assert(CommandRecord<Record>, "the handler's last parameter must point to a command record");
    static_assert(alignof(Record) == 1, "a record read in place from a packet must be packed");
    return {recordId<Record>};
}

// The entry for a record the receiver takes and leaves alone.
template <CommandRecord Record>
constexpr AcceptedRecord accept() {
    return {recordId<Record>};
}

// A handler table from entries in ascending identifier order; an entry out of order or a
// repeated identifier stops the compilation here.
template <class... Args, class... Entries>
consteval std::array<RecordHandler<Args...>, sizeof...(Entries)> handlerTable(Entries... entries) {
    std::array<RecordHandler<Args...>, sizeof...(Entries)> table{RecordHandler<Args...>(entries)...};
    for (size_t i = 1; i < table.size(); ++i)
        if (table[i - 1].id >= table[i].id) throw "handler table: identifiers out of order or repeated";
    return table;
}

// The entry for an identifier, or nullptr when the table has none.
template <class... Args, size_t N>
constexpr const RecordHandler<Args...>* findHandler(const std::array<RecordHandler<Args...>, N>& table, uint8_t id) {
    const auto entry = std::lower_bound(table.begin(), table.end(), id,
                                        [](const RecordHandler<Args...>& e, uint8_t wanted) { return e.id < wanted; });
    return entry != table.end() && entry->id == id ? &*entry : nullptr;
}

enum class Dispatch {
    unknown,    // no entry for the packet's identifier
    malformed,  // an entry, but the packet fails isWellFormedRecord; nothing called
    handled,    // the handler ran, or the entry takes the record without one
};

// Finds the entry for the packet's identifier and, for a well-formed record, calls its handler
// with `args` and the record in place (handlers may change it there).
template <class... Args, size_t N>
Dispatch dispatchRecord(const std::array<RecordHandler<Args...>, N>& table, unsigned char* data, size_t length,
                        std::type_identity_t<Args>... args) {
    const RecordHandler<Args...>* entry = findHandler(table, packetIdentifier(data, length));
    if (entry == nullptr) return Dispatch::unknown;
    if (!isWellFormedRecord(data, length)) return Dispatch::malformed;
    if (entry->call) entry->call(data, std::forward<Args>(args)...);
    return Dispatch::handled;
}

}  // namespace protocol
