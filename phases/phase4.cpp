// Phase 4: the line is produced, character by character, by a switch with
// one case for each upper-case letter.
//
// Linking mechanism: a jump table. The compiler turns the 26 cases into a
// table of 26 absolute code addresses in .rodata, indexed by c - 'A'. In
// phase4.o the table holds zeros and 26 R_X86_64_64 relocations against
// .text; the linker fills in the addresses of the cases when it places the
// code in the program. Characters outside 'A' to 'Z' never reach the table
// and pass through unchanged.
#include <cstddef>
#include <cstdio>

extern "C" {
void do_phase()
{
    // Set up from constants in this stack frame on every call; the array in
    // the frame is also why the compiler adds a stack guard here.
    char encoded[] = "A3SZ0XW4NH";

    for (size_t i = 0; i < sizeof encoded - 1; i++) {
        char c = encoded[i];
        switch (c) {
        case 'A': c = '7'; break;
        case 'B': c = '4'; break;
        case 'C': c = '0'; break;
        case 'D': c = '9'; break;
        case 'E': c = '3'; break;
        case 'F': c = '5'; break;
        case 'G': c = '1'; break;
        case 'H': c = '9'; break;
        case 'I': c = '6'; break;
        case 'J': c = '2'; break;
        case 'K': c = '8'; break;
        case 'L': c = '0'; break;
        case 'M': c = '3'; break;
        case 'N': c = '1'; break;
        case 'O': c = '7'; break;
        case 'P': c = '4'; break;
        case 'Q': c = '2'; break;
        case 'R': c = '5'; break;
        case 'S': c = '5'; break;
        case 'T': c = '8'; break;
        case 'U': c = '6'; break;
        case 'V': c = '0'; break;
        case 'W': c = '6'; break;
        case 'X': c = '8'; break;
        case 'Y': c = '3'; break;
        case 'Z': c = '2'; break;
        default: break;   // not an upper-case letter: unchanged
        }
        putchar(c);
    }
    putchar('\n');
}

void (*phase)() = do_phase;
}
