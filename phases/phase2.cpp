// Phase 2: the line is printed by a file-local function that prints only the
// string it expects.
//
// Linking mechanism: a local function symbol. `zKlIjzNp` is static, so its
// symbol is LOCAL: no other module can call it, and do_phase's call to it is
// resolved inside this object, with no relocation left for the linker. The
// identifier string is a plain literal in .rodata with no symbol of its own;
// the compiler keeps one copy of it, so the address do_phase passes is the
// very address zKlIjzNp compares against. strcmp and puts stay undefined here
// and are resolved from libc when the program is linked.
#include <cstdio>
#include <cstring>

extern "C" {
// Inside extern "C" a static function keeps its plain name (zKlIjzNp, not
// the mangled _ZL8zKlIjzNpPKc).
static void zKlIjzNp(const char *s)
{
    if (strcmp(s, "7352086419") == 0)
        puts(s);
}

void do_phase()
{
    zKlIjzNp("7352086419");
}

void (*phase)() = do_phase;
}
