// SPDX-License-Identifier: MIT
#include "cli/errors.h"
#include "cli/args.h"

#include <cerrno>
#include <cstring>

namespace cli {

// Words errno values as short phrases and prints one-line errors on standard error. finish_output
// is the last step for an output stream: it flushes, passes the given status through when all went
// well, and otherwise reports the cause through describe_errno and fail.
std::string describe_errno(int err)
{
    switch (err) {
    case ECONNREFUSED:
        return "connection refused";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOENT:
        return "no such file or device";
    case ETIMEDOUT:
        return "timed out";
    case EHOSTUNREACH:
        return "host unreachable";
    case ENETUNREACH:
        return "network unreachable";
    case EBUSY:
        return "device busy (in use by another program)";
    case ENOSPC:
        return "no space left on device";
    case EPIPE:
        return "broken pipe (the reader of the output went away)";
    case EIO:
        return "input/output error";
    default:
        return std::strerror(err);
    }
}

int fail(const char *program, int status, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return status;
}

int finish_output(const char *program, std::FILE *out, int status)
{
    // ferror may tell of a write that failed earlier while this flush sets nothing; errno is then
    // still 0 and the text falls back to "write error".
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    if (flushed && !std::ferror(out))
        return status;
    const int err = errno;
    return fail(program, kFailed,
                "cannot write output: " + (err ? describe_errno(err) : std::string("write error")));
}

}  // namespace cli
