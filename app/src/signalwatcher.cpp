// SPDX-License-Identifier: MIT
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int Watched[] = {SIGTERM, SIGINT, SIGHUP};
// Global because a signal handler gets no object pointer; -1 means that no watcher holds the pipe.
int pipeFds[2] = {-1, -1};

extern "C" void onSignalArrived(int sig)
{
    // Async-signal-safe: one write. A full pipe already holds enough wake-ups.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t n = ::write(pipeFds[1], &byte, 1);
    (void)n;
    // write() may change errno, which the interrupted code may be about to read.
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal_, QObject *parent)
    : QObject(parent), onSignal(std::move(onSignal_))
{
    // A second watcher while one holds the pipe stays invalid and without a notifier, so its
    // destructor leaves the first one's pipe and handlers alone.
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);

    struct sigaction action { };
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    valid = true;
    for (int sig : Watched)
        valid = ::sigaction(sig, &action, nullptr) == 0 && valid;
}

SignalWatcher::~SignalWatcher()
{
    if (!notifier)
        return;
    // The handlers go before the pipe is closed, so a later signal does not write to a closed
    // descriptor.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : Watched)
        ::sigaction(sig, &action, nullptr);
    delete notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void SignalWatcher::readPipe()
{
    unsigned char buf[64];
    // Drains the non-blocking pipe until read() finds it empty or fails; each byte is one signal,
    // so SIGTERM calls onSignal(15).
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (onSignal)
                onSignal(int(buf[i]));
        }
    }
}
