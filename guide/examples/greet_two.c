/* Chapter 9: the same string, in another module. */
#include <stdio.h>

void greet_again(void) { puts("hello from both modules"); }
