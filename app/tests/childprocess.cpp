// SPDX-License-Identifier: MIT
#include "childprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs one program at a time as a child and waits for its end with a time limit. start() prepares
// the strings, pointer arrays and descriptors, forks, and opens a pidfd on the child; wait() polls
// that pidfd, reaps the child and decodes its status for the getters. Both share child and pidfd:
// a positive child refuses another start() until wait() has reaped it, and the destructor kills
// and reaps what is left.
extern char **environ;

ChildProcess::~ChildProcess()
{
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    if (pidfd >= 0)
        ::close(pidfd);
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &envChanges,
                         const std::string &outFile, const std::string &errFile)
{
    if (child > 0)
        return false;  // one child at a time
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // A variable named in envChanges is dropped here and added below with its new value, so no
        // name appears twice.
        if (envChanges.count(name) == 0)
            envText.push_back(entry);
    }
    for (const auto &change : envChanges) {
        if (change.second != Unset)
            envText.push_back(change.first + "=" + change.second);
    }
    std::vector<char *> envp;
    // envp points into the strings of envText, which must not grow or change from here until
    // execve.
    for (std::string &e : envText)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argText)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const int in = ::open(inFile.empty() ? "/dev/null" : inFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copy gets a number of at least 3, out of the way of the dup2 calls onto 0, 1 and 2.
    const int err = errFd >= 0
                        ? ::fcntl(errFd, F_DUPFD_CLOEXEC, 3)
                        : ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    child = ::fork();
    if (child == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (child < 0)
        return false;
    pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    return pidfd >= 0;
}

bool ChildProcess::wait(std::chrono::milliseconds timeout)
{
    if (child <= 0 || pidfd < 0)
        return false;
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do
        n = ::poll(&p, 1, int(timeout.count()));
    while (n < 0 && errno == EINTR);
    // On a timeout the child keeps running, and wait() may be called again.
    if (n <= 0)
        return false;
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    // The pid is free for reuse once reaped, so forgetting it keeps the destructor from signalling
    // a stranger.
    child = -1;
    ::close(pidfd);
    pidfd = -1;
    exitedNormally = WIFEXITED(status);
    code = exitedNormally ? WEXITSTATUS(status) : -1;
    killedBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}
