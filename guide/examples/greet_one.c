/* Chapter 9: a string that two modules both print. */
#include <stdio.h>

void greet_again(void);

int main(void)
{
    puts("hello from both modules");
    greet_again();
    return 0;
}
