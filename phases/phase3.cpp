// Phase 3: the line is looked up, character by character, in a global table
// that another module defines.
//
// Linking mechanism: an undefined global symbol. This module only declares
// MwmaKAcZfZ, so phase3.o holds an undefined reference to it (an absolute
// R_X86_64_32S relocation in the lookup) and no bytes of the table. The
// table's one initialised definition comes from the patch module,
// phase3_patch.o, linked after this one; without a patch module the link
// fails with an undefined reference to MwmaKAcZfZ.
#include <cstddef>
#include <cstdio>

extern "C" {
extern char MwmaKAcZfZ[];

void do_phase()
{
    // Set up from constants in this stack frame on every call; the array in
    // the frame is also why the compiler adds a stack guard here.
    char encoded[] = "\x8b" "Xq3" "\xe9" "!K" "\xa0" "z~";

    // Each character is taken as an unsigned byte, 0 to 255, so characters
    // above 127 select entries 128 to 255 rather than bytes before the table.
    for (size_t i = 0; i < sizeof encoded - 1; i++)
        putchar(MwmaKAcZfZ[(unsigned char)encoded[i]]);
    putchar('\n');
}

void (*phase)() = do_phase;
}
