// SPDX-License-Identifier: MIT
// Texts of the status codes.
#include "meshlink/meshlink.h"

// Maps a status code to a string literal, so the caller never frees it; unlisted codes share one
// text.
extern "C" MESHLINK_API const char *meshlink_strerror(int code)
{
    switch (code) {
    case MESHLINK_OK:
        return "No Error";
    case MESHLINK_ERR_CONNECT:
        return "Connect Error";
    case MESHLINK_ERR_TIMEOUT:
        return "Connect Timeout";
    default:
        return "Unknown error!";
    }
}
