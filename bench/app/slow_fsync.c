/* SPDX-License-Identifier: MIT */
/* Preloaded by bench_app: every fsync and fdatasync takes 200 ms more, as on
 * a slow SD card, then does its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

static void slow(void)
{
    struct timespec delay = {0, 200 * 1000 * 1000};
    while (nanosleep(&delay, &delay) != 0) { }
}

int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slow();
    return real ? real(fd) : 0;
}

int fdatasync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slow();
    return real ? real(fd) : 0;
}
