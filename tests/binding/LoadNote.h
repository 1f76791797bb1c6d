// Each stand-in notes its loading, so a test can tell one load from two.
#pragma once

#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void NoteLoad() {
    if (const char* log = std::getenv("RUX_TEST_LOAD_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fputs("load\n", f);
            std::fclose(f);
        }
    }
}
