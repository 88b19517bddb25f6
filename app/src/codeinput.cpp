// SPDX-License-Identifier: MIT
#include "codeinput.h"

#include "tagid.h"
#include "usercode.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int MaxLine = 64;
constexpr int TimeoutMs = 120 * 1000;

// The echo of a terminal off while it lives, the settings as they were afterwards.
class EchoOff
{
public:
    explicit EchoOff(int fd_) : fd(fd_)
    {
        if (::tcgetattr(fd, &saved) != 0)
            return;
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
        quiet.c_lflag |= ICANON;
        active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    // What was typed and not read (the rest of a line too long) goes too: the shell would
    // take it for a command.
    ~EchoOff()
    {
        if (active)
            ::tcsetattr(fd, TCSAFLUSH, &saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    int fd;
    termios saved{};
    bool active = false;
};

// Where the prompts go: the terminal the code is read from, else the process's terminal, else
// standard error. Closes what it opened.
class PromptTarget
{
public:
    explicit PromptTarget(int in)
    {
        char name[256];
        if (::ttyname_r(in, name, sizeof name) == 0)
            fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        own = fd >= 0;
        if (!own)
            fd = STDERR_FILENO;
    }
    ~PromptTarget()
    {
        if (own)
            ::close(fd);
    }
    PromptTarget(const PromptTarget &) = delete;
    PromptTarget &operator=(const PromptTarget &) = delete;

    void write(const char *text) const
    {
        for (size_t done = 0, n = std::strlen(text); done < n;) {
            const ssize_t w = ::write(fd, text + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return;
            done += size_t(w);
        }
    }

private:
    int fd = -1;
    bool own = false;
};

enum class Line {
    Read,
    TooLong,
    TimedOut,
    Failed
};

// One line from fd without its line break, at most MaxLine bytes of it; the end of the input
// ends a line too. Waits at most until the deadline.
Line readLine(int fd, const QElapsedTimer &since, QByteArray *line)
{
    line->clear();
    for (;;) {
        const qint64 left = TimeoutMs - since.elapsed();
        if (left <= 0)
            return Line::TimedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Line::Failed;
        if (ready == 0)
            return Line::TimedOut;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Line::Failed;
        if (n == 0 || c == '\n')
            break;
        if (line->size() == MaxLine)
            return Line::TooLong;
        line->append(c);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    return Line::Read;
}

// Reads one code; on a terminal after a prompt, with the echo off.
bool readOne(int fd, bool terminal, const PromptTarget *prompt, const char *text,
             const QElapsedTimer &since, QByteArray *code, QString *problem)
{
    if (terminal)
        prompt->write(text);
    const Line got = readLine(fd, since, code);
    if (terminal)
        prompt->write("\n");  // the Enter that was not echoed
    switch (got) {
    case Line::Read:
        *problem = codeProblem(*code);
        return problem->isEmpty();
    case Line::TooLong:
        *problem = QStringLiteral("the code's line is longer than %1 bytes").arg(MaxLine);
        break;
    case Line::TimedOut:
        *problem = QStringLiteral("no code within %1 s").arg(TimeoutMs / 1000);
        break;
    case Line::Failed:
        *problem = QStringLiteral("the code cannot be read: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
    return false;
}

}  // namespace

bool readCode(std::FILE *in, bool twice, QByteArray *code, QString *problem)
{
    QString reason;
    const int fd = ::fileno(in);
    const bool terminal = ::isatty(fd) == 1;
    std::unique_ptr<PromptTarget> prompt;
    std::unique_ptr<EchoOff> quiet;
    if (terminal) {
        prompt = std::make_unique<PromptTarget>(fd);
        quiet = std::make_unique<EchoOff>(fd);
    }
    QElapsedTimer since;
    since.start();
    QByteArray first;
    bool ok = readOne(fd, terminal, prompt.get(), "Code: ", since, &first, &reason);
    if (ok && terminal && twice) {
        QByteArray again;
        ok = readOne(fd, terminal, prompt.get(), "Again: ", since, &again, &reason);
        if (ok && again != first) {
            reason = QStringLiteral("the two codes differ");
            ok = false;
        }
        again.fill('\0');
    }
    if (ok)
        *code = first;
    else if (problem)
        *problem = reason;
    first.fill('\0');
    return ok;
}

bool readTagId(std::FILE *in, QByteArray *id, QString *problem)
{
    QElapsedTimer since;
    since.start();
    QByteArray line;
    QString reason;
    switch (readLine(::fileno(in), since, &line)) {
    case Line::Read:
        reason = tagIdProblem(line);
        break;
    case Line::TooLong:
        reason = QStringLiteral("the tag id's line is longer than %1 bytes").arg(MaxLine);
        break;
    case Line::TimedOut:
        reason = QStringLiteral("no tag id within %1 s").arg(TimeoutMs / 1000);
        break;
    case Line::Failed:
        reason = QStringLiteral("the tag id cannot be read: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        break;
    }
    if (!reason.isEmpty()) {
        if (problem)
            *problem = reason;
        return false;
    }
    *id = line;
    return true;
}
