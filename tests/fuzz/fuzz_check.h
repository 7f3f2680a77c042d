// A check that stops a fuzz target's run.
#pragma once

#include <cstdio>
#include <cstdlib>

// A failed property is a finding like a crash: print it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
