/* For make bench: what one run of a command costs, measured from outside.
 *
 *     peak COMMAND [ARGUMENT...]
 *
 * runs COMMAND with its standard output and error into a pipe that only
 * counts them, and prints one line: the peak resident memory of the command
 * (the largest of it and the processes it waited for, in KiB), the
 * wall-clock time in milliseconds, the bytes it wrote, and its exit status
 * (128 + the signal when a signal ended it). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak COMMAND [ARGUMENT...]\n");
        return 2;
    }
    int out[2];
    if (pipe(out) != 0) {
        perror("peak: pipe");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak: fork");
        return 2;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    close(out[1]);
    unsigned long long bytes = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            bytes += (unsigned long long)n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("peak: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%ld %ld %llu %d\n", usage.ru_maxrss, ms, bytes, code);
    return 0;
}
