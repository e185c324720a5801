// The patch module of phase 3: the one initialised definition of the global
// table MwmaKAcZfZ, which phase3.o names but does not define.
//
// Linking mechanism: a global symbol defined in another module. The linker
// resolves phase3.o's undefined reference to MwmaKAcZfZ against this
// definition, and places these 256 bytes in the program's .data after
// phase3.o's own data. Link another patch module in its place and the same
// phase3.o prints another line: this table decides what the phase prints.
//
// Entry i is the byte printed for a character of value i. The entries that
// phase 3's encoded string selects spell its line; the rest are filler.

extern "C" {
alignas(32) char MwmaKAcZfZ[256] = {
    /* 0x00 */ 'D', 'H', 'F', '.', '6', '{', 'u', 'a', 't', 'h', 'q', 'u', '"', ',', '2', 'P',
    /* 0x10 */ '^', '?', 'b', 'R', 'G', 'm', '.', 'd', 'Y', 'i', 'a', 'Y', 'w', 'D', 'L', 'I',
    /* 0x20 */ 'l', '8', '-', 'x', 'j', 'v', '8', '*', 'M', 'R', 's', '2', '4', 'r', 'n', '@',
    /* 0x30 */ '!', '/', '"', '2', 'C', '0', '6', 'V', 'X', 'q', 'C', '|', 'd', 'e', 'v', 'g',
    /* 0x40 */ '%', 'N', '3', 'O', 'A', 'D', '|', 'W', 'U', '[', 'w', '6', '<', 'O', ',', ',',
    /* 0x50 */ 'P', 'B', 'E', 'E', 'a', 'D', ']', 'Q', '3', '[', '{', '8', '2', 'i', 'J', '-',
    /* 0x60 */ 'd', 'e', 'c', 'z', '|', 'M', '<', 'K', 'a', 'w', 'L', 'S', 'S', 'A', 'q', '(',
    /* 0x70 */ 'd', '5', '=', 'w', '2', '{', '@', 'y', '>', 'p', '1', '~', 'D', 'm', '9', 'D',
    /* 0x80 */ 'H', 'J', '$', 'F', 'W', 'O', 'A', 'w', 'Q', 'g', 'z', '7', 'C', '!', 'G', 'A',
    /* 0x90 */ 'n', 'A', 'o', '%', 'm', '}', '>', '9', '$', 'p', 'P', 'I', 'f', 'i', '=', 'K',
    /* 0xa0 */ '4', 'Y', '-', 'h', 'C', 'p', 'S', 'P', '6', '=', 'K', 'B', '=', 'h', 'G', '<',
    /* 0xb0 */ '{', '`', 'T', 'c', ';', '^', 'F', '`', 'p', 'K', 'b', 'e', 'R', '&', 'X', 'x',
    /* 0xc0 */ '^', '5', 'q', '8', 'u', 'A', 'U', 'r', 'w', '?', '1', ',', 'X', 'K', '/', 'L',
    /* 0xd0 */ 'Q', '^', '7', ')', 'v', 'i', '`', 't', '*', '.', '^', 'e', 'I', 'Q', ')', '#',
    /* 0xe0 */ 'n', 's', 'y', 't', 'H', '%', 'N', '4', '#', '0', 'C', 'E', 'A', 'e', 'H', 'n',
    /* 0xf0 */ 'a', 'l', 'Y', '>', 'n', '"', 'B', '5', 'A', 'y', '(', '$', 'R', 'j', 'y', 'P',
};
}
