// SPDX-License-Identifier: MIT
// How a program stops. SIGINT and SIGTERM (and SIGHUP where asked) write a byte to a pipe that
// the program's wait watches, beside its other reasons to end (a peer that went away, a "quit"
// command, output that cannot be written), each written as a byte of its own. The handler does
// nothing else, so no signal falls between a check and the wait, and no thread is cancelled.
// SIGPIPE is ignored: a reader or a peer that goes away fails the write instead.
#pragma once

namespace cli {

// The reason a stop signal writes.
constexpr char kStopSignal = 's';

// Makes the pipe and installs the handlers. Once per process, before the program waits; false
// (errno set) when the pipe cannot be made. A system call that a stop signal interrupts fails
// with EINTR, in every thread: loops look again.
bool catch_stop_signals(bool hangup = false);

// Readable once a reason to stop was written: for poll() beside other descriptors, or for a
// QSocketNotifier.
int stop_fd();

// Writes a reason to stop. Async-signal-safe and callable from any thread; a reason written
// while the pipe is full is dropped (a stop is due already).
void request_stop(char why);

// Blocks until a reason to stop arrives and returns it.
char wait_for_stop();

}  // namespace cli
