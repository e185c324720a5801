// A main module of your own: like main.o, it calls the function that
// `phase` points at. Here `phase` is only declared, so a phase module must
// define it.
#include <cstdio>

extern "C" void (*phase)();

int main()
{
    if (phase)
        phase();
    else
        puts("no phase");
    return 0;
}
