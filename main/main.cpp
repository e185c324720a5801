// The main module: the program entry `main` and the phase hook `phase`.
//
// Linking mechanism: a common symbol. `phase` is defined here without an
// initialiser and recorded in main.o as a COMMON symbol (8 bytes, 8-aligned),
// not given space in .bss. Every phase module defines `phase` again, with an
// initialiser: the address of its own `do_phase`. When such a module is linked
// after this one, the linker keeps the initialised definition, raises no
// duplicate-definition error, and `phase` points at `do_phase` from the moment
// the program is loaded. Linked alone, the common symbol gets zero-filled space
// in .bss, `phase` is null, and main prints the welcome message.
#include <cstdio>

extern "C" {
// C++ has no tentative definitions, and compilers no longer make common
// symbols by default; the `common` attribute asks g++ for one explicitly.
void (*phase)() __attribute__((common));
}

int main(int, char *[])
{
    // Compiled without optimisation, this reads `phase` twice: once to test it
    // and once to fetch it for the call, each a PC-relative reference.
    if (phase)
        phase();
    else
        puts("Welcome to this small lab of linking. To begin lab, please link "
             "the relevant object module(s) with the main module.");
    return 0;
}
