// SPDX-License-Identifier: MIT
// The device path a reader driver opens, settable per driver.
#pragma once

#include <cstring>

namespace tagreader {

// The serial device every reader driver opens unless told otherwise.
inline constexpr char kDefaultDevice[] = "/dev/ttyUSB0";

// Room for a device path and its NUL.
constexpr std::size_t kDevicePathRoom = 256;

// A driver's device path; kDefaultDevice until set (constant-initialised, so it holds the
// default before any other static initialisation runs).
struct DevicePath {
    char text[kDevicePathRoom];
    constexpr DevicePath() : text{}
    {
        for (std::size_t i = 0; i < sizeof kDefaultDevice; ++i)
            text[i] = kDefaultDevice[i];
    }
};

// Copies path into dst; refuses (-1) a null, empty or over-long path.
inline int set_device_path(char (&dst)[kDevicePathRoom], const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    const std::size_t len = std::strlen(path);
    if (len >= kDevicePathRoom)
        return -1;
    std::memcpy(dst, path, len + 1);
    return 0;
}

}  // namespace tagreader
