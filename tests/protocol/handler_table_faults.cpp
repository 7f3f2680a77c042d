// Compiled by the tests with one fault switched on; the compiler must refuse the table.
#include "protocol/record_handlers.h"

void onShipInfo(int, KSTMP::ShipInfo*) {}
void onChat(int, KSTMP::Chat*) {}

#if defined(OUT_OF_ORDER)
constexpr auto table = protocol::handlerTable<int>(protocol::on<&onChat>(), protocol::on<&onShipInfo>());
#elif defined(REPEATED)
constexpr auto table = protocol::handlerTable<int>(protocol::on<&onShipInfo>(), protocol::accept<KSTMP::ShipInfo>());
#endif
