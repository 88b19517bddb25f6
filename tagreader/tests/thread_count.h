// SPDX-License-Identifier: MIT
// Counts this process's threads by name (/proc/self/task/*/comm): how tests see that a
// monitor thread is gone, or that a device has exactly one.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// The number of threads named `wanted`, or -1 when the task list cannot be read.
inline int threads_named(const char *wanted)
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == wanted;
    }
    closedir(d);
    return n;
}

// The number of threads named `wanted` once it is at most `most`, or after 5 s. A joined
// thread's task can stay listed for a moment after pthread_join returned (the kernel, or
// qemu-user, wakes the joiner before the task is gone), so a test that counts the threads left
// after an unregister waits for the count to settle.
inline int threads_named_settled(const char *wanted, int most)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int n = threads_named(wanted);
    while (n > most && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = threads_named(wanted);
    }
    return n;
}
