// A phase module of your own. Like every phase module it defines `do_phase`
// and `phase`, the pointer that main.o's common symbol gives way to, and it
// defines them inside extern "C" so that they keep their plain names.
#include <cstdio>

extern "C" {
void do_phase()
{
    puts("Hello from a phase of my own");
}

void (*phase)() = do_phase;
}
