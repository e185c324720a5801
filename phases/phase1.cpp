// Phase 1: the line lies in a file-local, initialised data array.
//
// Linking mechanism: a local symbol in .data. `CgJuvRxY` is static, so its
// symbol is LOCAL: other modules cannot name it, but it is still in the
// symbol table and its bytes sit in this module's .data, where the linker
// copies them into the program. puts() prints the array up to its first zero
// byte; the filler after that byte is never printed.
//
// `phase` is defined here with an initialiser, so it lands in .data with an
// R_X86_64_64 relocation to `do_phase`; linked after the main module, this
// definition takes the place of the main module's common symbol.
#include <cstdio>

// C++ mangles file-local variables (_ZL8CgJuvRxY); the asm label keeps the
// plain name in the symbol table.
alignas(32) static char CgJuvRxY[90] asm("CgJuvRxY") =
    "7352086419\0"
    "Qx7Lm2Rt9Vb4Nk8Pz3Hd6Wc1Jf5Ys0Ga Ue7Io2Tr9Eh4Wq8Bn3Mv6Xl1Kp5\tCs0Dj7Fo2Ai9 Ew8Z";

extern "C" {
void do_phase()
{
    puts(CgJuvRxY);
}

void (*phase)() = do_phase;
}
