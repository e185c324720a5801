// The yardstick for `make bench`: the least a program can do to print the
// same line as one of the exercise's programs, compiled and linked the same
// way. LINE is given on the command line.
#include <cstdio>

int main()
{
    puts(LINE);
    return 0;
}
