// SPDX-License-Identifier: MIT
/* first-frame: starts a program on the board and notes when its first frame reaches the
 * framebuffer.
 *
 *   first-frame FB REPORT PROGRAM [ARGS...]
 *
 * Paints the framebuffer FB with a marker colour, starts PROGRAM as its child and samples a
 * grid of pixels every 5 ms until one of them no longer holds the marker (for at most 60 s).
 * REPORT gets "pid=N" at once, then "first_frame_ms=T uptime=U": milliseconds from just before
 * the program started to the first changed pixel, and the system's uptime then (or
 * "first_frame_ms=none" when nothing was drawn in time). Afterwards first-frame waits for the
 * program and exits with its status (128 + N when signal N ended it). SIGTERM, SIGINT and SIGHUP
 * sent to first-frame are passed on to the program.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid = -1;

static void pass_on(int sig)
{
    if (child_pid > 0)
        kill(child_pid, sig);
}

static double now_ms(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: first-frame FB REPORT PROGRAM [ARGS...]\n");
        return 2;
    }
    FILE *report = fopen(argv[2], "w");
    if (!report) {
        fprintf(stderr, "first-frame: %s: %s\n", argv[2], strerror(errno));
        return 2;
    }

    /* The framebuffer, painted with the marker; without one, only the program runs. */
    uint8_t *fb = NULL;
    size_t fb_size = 0, line = 0, bpp = 0, width = 0, height = 0;
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    if (fd >= 0 && ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0 &&
        ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0) {
        fb_size = (size_t)fix.line_length * var.yres;
        line = fix.line_length;
        bpp = var.bits_per_pixel / 8;
        width = var.xres;
        height = var.yres;
        fb = mmap(NULL, fb_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fb == MAP_FAILED)
            fb = NULL;
    }
    if (fd >= 0)
        close(fd);
    if (fb) {
        for (size_t i = 0; i < fb_size; ++i)
            fb[i] = (uint8_t)(i % 4 == 3 ? 0x00 : 0xA5);
    } else {
        fprintf(stderr, "first-frame: no framebuffer at %s\n", argv[1]);
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = pass_on;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGHUP, &sa, NULL);

    const double t0 = now_ms(CLOCK_MONOTONIC);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("first-frame: fork");
        return 2;
    }
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        execvp(argv[3], argv + 3);
        fprintf(stderr, "first-frame: %s: %s\n", argv[3], strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    fprintf(report, "pid=%d\n", (int)pid);
    fflush(report);

    int status = 0;
    int exited = 0;
    int seen = 0;
    if (fb) {
        /* 48 x 32 sample points over the screen; bounded by 60 s or the program's end. */
        while (now_ms(CLOCK_MONOTONIC) - t0 < 60000.0) {
            for (size_t gy = 0; gy < 32 && !seen; ++gy) {
                const size_t y = (gy * height) / 32 + height / 64;
                for (size_t gx = 0; gx < 48 && !seen; ++gx) {
                    const size_t x = (gx * width) / 48 + width / 96;
                    const uint8_t *p = fb + y * line + x * bpp;
                    for (size_t b = 0; b < bpp; ++b)
                        if (p[b] != (uint8_t)(((y * line + x * bpp + b) % 4) == 3 ? 0x00 : 0xA5))
                            seen = 1;
                }
            }
            if (seen)
                break;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = 1;
                break;
            }
            const struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }
    if (seen) {
        const double t = now_ms(CLOCK_MONOTONIC) - t0;
        fprintf(report, "first_frame_ms=%.1f uptime=%.3f\n", t, now_ms(CLOCK_BOOTTIME) / 1e3);
    } else {
        fprintf(report, "first_frame_ms=none\n");
    }
    fclose(report);
    if (fb)
        munmap(fb, fb_size);

    while (!exited) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            exited = 1;
        else if (r < 0 && errno != EINTR)
            return 2;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 2;
}
