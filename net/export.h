// KSTMP_API marks what the client library exports: the record types, the manager and
// SystemAddress. It lives here, in the lowest module holding an exported type.
//   Linux: the library is built with hidden visibility; marked types keep default visibility.
//   Windows: marked types are exported from tidelink.dll while it is built
//   (TIDELINK_BUILDING_DLL) and imported from it everywhere else, as in a game. The server and
//   the tests link the same definitions statically (TIDELINK_STATIC, set by the static
//   libraries for everything that links them): there the marker is empty.
#pragma once

#if defined(_WIN32)
#if defined(TIDELINK_BUILDING_DLL)
#define KSTMP_API __declspec(dllexport)
#elif defined(TIDELINK_STATIC)
#define KSTMP_API
#else
#define KSTMP_API __declspec(dllimport)
#endif
#else
#define KSTMP_API __attribute__((visibility("default")))
#endif
