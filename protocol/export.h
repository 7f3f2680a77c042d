// The export marker of the client library, KSTMP_API, for the record headers; net/export.h
// defines it, for SystemAddress too.
#pragma once

#include "net/export.h"
