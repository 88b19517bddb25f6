// SPDX-License-Identifier: MIT
// Counts this process's threads by name (/proc/self/task/*/comm): how tests see that a
// monitor thread is gone, or that a device has exactly one.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

// The number of threads named `wanted`, or -1 when the task list cannot be read.
inline int threads_named(const char *wanted) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == wanted;
    }
    closedir(d);
    return n;
}
