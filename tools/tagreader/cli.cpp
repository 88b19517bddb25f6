// SPDX-License-Identifier: MIT
#include "cli.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tool {

namespace {
// Turns parsed options into Args and holds the two streams that the commands print on. Both start
// as the process's own stdout and stderr; separate_library_output later swaps in private copies,
// so it has to run before the library prints and before a caller keeps the result of out(). fail
// writes to the error stream and hands back the status, which lets callers return it directly.
FILE *g_out = stdout;
FILE *g_err = stderr;
}  // namespace

namespace {
// Numbering from 256 keeps the long options clear of character codes such as 'v', which is the
// short form of --verbose.
enum OptionId {
    kDevice = 256,
    kKey,
    kKeyType,
    kCount,
    kVerbose = 'v'
};
}  // namespace

const std::vector<cli::Option> &options()
{
    static const std::vector<cli::Option> table = {{"device", true, kDevice},
                                                   {"key", true, kKey},
                                                   {"key-type", true, kKeyType},
                                                   {"count", true, kCount},
                                                   {"verbose", false, kVerbose, 'v'}};
    return table;
}

// Options are applied in order, so a repeated one overwrites the earlier value. On failure args
// may be partly filled.
bool parse_args(const cli::Parsed &parsed, Args *args, std::string *error)
{
    args->words = parsed.operands;
    for (const auto &[id, v] : parsed.options) {
        if (id == kDevice) {
            args->device = v;
            // An empty path means the default device in Args, so "--device=" would otherwise pick
            // that silently.
            if (args->device.empty()) {
                *error = "--device needs a path";
                return false;
            }
        } else if (id == kKey) {
            args->key = v;
        } else if (id == kKeyType) {
            long t = 0;
            if (!cli::parse_number(v, 0, 255, t)) {
                *error = "--key-type wants a byte, not " + v;
                return false;
            }
            args->key_type = static_cast<int>(t);
        } else if (id == kCount) {
            // Zero is refused because Args uses it for no limit.
            if (!cli::parse_number(v, 1, 1000000000, args->count)) {
                *error = "--count wants a positive number, not " + v;
                return false;
            }
        } else if (id == kVerbose) {
            args->verbose = true;
        }
    }
    return true;
}

FILE *out()
{
    return g_out;
}

void separate_library_output(bool verbose)
{
    // The minimum of 3 keeps the copy off descriptors 0 to 2, which would matter if one of them
    // were closed.
    const int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return;
    FILE *f = fdopen(copy, "w");
    if (f == nullptr) {
        close(copy);
        return;
    }
    // Text still buffered must reach the old destination before descriptor 1 is redirected.
    std::fflush(stdout);
    // The tool's own messages keep the real stderr; the scan gun writes its lines on stderr.
    const int err_copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE *e = err_copy >= 0 ? fdopen(err_copy, "w") : nullptr;
    // A stream from fdopen may be buffered; this makes messages appear at once, as on stderr.
    if (e != nullptr)
        setvbuf(e, nullptr, _IONBF, 0);
    if (e == nullptr && err_copy >= 0)
        close(err_copy);
    const int target = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target >= 0) {
        dup2(target, STDOUT_FILENO);
        // Without a working copy, stderr stays open, or the tool's own errors would vanish too.
        if (!verbose && e != nullptr)
            dup2(target, STDERR_FILENO);
        close(target);
    }
    g_out = f;
    if (e != nullptr)
        g_err = e;
}

int fail(int status, const std::string &message)
{
    // Pushes out earlier results first, so they come before the error when both streams share a
    // terminal.
    std::fflush(g_out);
    std::fprintf(g_err, "tagreader: %s\n", message.c_str());
    return status;
}

bool parse_hex(const std::string &text, std::size_t n, unsigned char *out)
{
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':')
            digits += c;
    }
    std::vector<uint8_t> bytes;
    // Separators are already dropped: "de:ad be ef" with n = 4 leaves 8 digits, which is 2 * 4. On
    // failure the output buffer is untouched.
    if (digits.size() != 2 * n || !cli::parse_hex_bytes(digits, bytes))
        return false;
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

std::string to_hex(const unsigned char *bytes, std::size_t n)
{
    return cli::hex_bytes(bytes, n, true);
}

int check_device(const std::string &path)
{
    // O_NONBLOCK avoids waiting for a carrier on the serial line, and O_NOCTTY keeps it from
    // becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY)
        return fail(kFailed, path + ": device busy");
    if (fd < 0)
        return fail(kFailed, "cannot open " + path + ": " + std::strerror(errno));
    // Another program holds the line (the library takes it with an exclusive lock).
    const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing also drops the lock just taken, leaving the line free for the library to lock.
    close(fd);
    if (busy)
        return fail(kFailed, path + ": device busy");
    return kOk;
}

}  // namespace tool
