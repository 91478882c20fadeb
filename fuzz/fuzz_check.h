// The fuzz targets' one assertion: a broken invariant stops the run on the
// spot, and libFuzzer keeps the input that did it as a crash artifact.
#pragma once

#define FUZZ_CHECK(condition)      \
    do {                           \
        if (!(condition))          \
            __builtin_trap();      \
    } while (false)
