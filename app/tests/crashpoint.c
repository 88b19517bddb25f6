/* SPDX-License-Identifier: MIT */
/* Preloaded into a program under test: kills it with SIGKILL at the moment it
 * is about to make its Nth write or fsync of a chosen file, so that call never
 * happens, as if the power or the process had gone at that instant.
 *
 *   CRASHPOINT_FILE  a part of the path of the files to watch ("alarmpanel.db"
 *                    also names its -wal, -shm and -journal files)
 *   CRASHPOINT_CALL  "fsync" (fsync, fdatasync) or "write" (write, pwrite,
 *                    pwrite64, writev, pwritev, pwritev64)
 *   CRASHPOINT_AT    N >= 1: the call of that kind on a watched file that dies
 *
 * Without all three (or with a bad one) every call passes straight through.
 * The counter is shared by all threads; the check on the call path only reads
 * the descriptor's link in /proc, counts atomically and may kill, all
 * async-signal-safe, so a signal handler that writes to a pipe meets nothing
 * else. */
#define _GNU_SOURCE
/* pwrite and pwrite64 (and the v forms) are distinct symbols here, whatever
 * the build asks for: each is defined below under its own name. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum {
    watch_none,
    watch_fsync,
    watch_write
};

static int watch_kind = watch_none;
static long watch_at;
static char watch_file[256];
static atomic_long calls;

/* The definitions these stand in front of, looked up at load (a call that
 * comes earlier, from another library's constructor, looks its own up). */
static struct {
    int (*fsync)(int);
    int (*fdatasync)(int);
    ssize_t (*write)(int, const void *, size_t);
    ssize_t (*pwrite)(int, const void *, size_t, off_t);
    ssize_t (*pwrite64)(int, const void *, size_t, off64_t);
    ssize_t (*writev)(int, const struct iovec *, int);
    ssize_t (*pwritev)(int, const struct iovec *, int, off_t);
    ssize_t (*pwritev64)(int, const struct iovec *, int, off64_t);
} real;

/* (__extension__: a function pointer out of dlsym's object pointer, as POSIX allows.) */
#define REAL(name)                                                                                 \
    (real.name ? real.name : __extension__(__typeof__(real.name)) dlsym(RTLD_NEXT, #name))

__attribute__((constructor)) static void crashpoint_setup(void)
{
    real.fsync = REAL(fsync);
    real.fdatasync = REAL(fdatasync);
    real.write = REAL(write);
    real.pwrite = REAL(pwrite);
    real.pwrite64 = REAL(pwrite64);
    real.writev = REAL(writev);
    real.pwritev = REAL(pwritev);
    real.pwritev64 = REAL(pwritev64);
    const char *file = getenv("CRASHPOINT_FILE");
    const char *call = getenv("CRASHPOINT_CALL");
    const char *at = getenv("CRASHPOINT_AT");
    if (!file || !*file || strlen(file) >= sizeof watch_file || !call || !at)
        return;
    char *end = NULL;
    const long n = strtol(at, &end, 10);
    if (end == at || *end || n < 1)
        return;
    strcpy(watch_file, file);
    watch_at = n;
    if (strcmp(call, "fsync") == 0)
        watch_kind = watch_fsync;
    else if (strcmp(call, "write") == 0)
        watch_kind = watch_write;
}

/* Dies here when fd is a watched file and this is the Nth call of the kind. */
static void crashpoint(int kind, int fd)
{
    if (kind != watch_kind || fd < 0)
        return;
    /* "/proc/self/fd/N" without stdio, which a signal handler may not use. */
    char link[32] = "/proc/self/fd/";
    char digits[12];
    int i = 0;
    for (int v = fd; i == 0 || v > 0; v /= 10)
        digits[i++] = (char)('0' + v % 10);
    size_t at = strlen(link);
    while (i > 0)
        link[at++] = digits[--i];
    link[at] = '\0';
    char target[PATH_MAX];
    const ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0)
        return;
    target[len] = '\0';
    if (!strstr(target, watch_file))
        return;
    if (atomic_fetch_add(&calls, 1) + 1 != watch_at)
        return;
    for (;;) {
        kill(getpid(), SIGKILL);
        pause();
    }
}

int fsync(int fd)
{
    crashpoint(watch_fsync, fd);
    return REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    crashpoint(watch_fsync, fd);
    return REAL(fdatasync)(fd);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    crashpoint(watch_write, fd);
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    crashpoint(watch_write, fd);
    return REAL(pwrite)(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t offset)
{
    crashpoint(watch_write, fd);
    return REAL(pwrite64)(fd, buf, n, offset);
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    crashpoint(watch_write, fd);
    return REAL(writev)(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t offset)
{
    crashpoint(watch_write, fd);
    return REAL(pwritev)(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec *iov, int count, off64_t offset)
{
    crashpoint(watch_write, fd);
    return REAL(pwritev64)(fd, iov, count, offset);
}
