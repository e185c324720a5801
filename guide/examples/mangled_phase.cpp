// The same module without extern "C", and declaring `puts` itself instead of
// including <cstdio>: g++ gives both functions mangled names.
int puts(const char *);

void do_phase()
{
    puts("Hello from a phase of my own");
}

void (*phase)() = do_phase;
