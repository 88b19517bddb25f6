// SPDX-License-Identifier: MIT
// A program of this build run as a child process: started with fork and
// execve, its end awaited with a bound through a pidfd. (QProcess starts
// children with a raw clone that ThreadSanitizer takes for a fork of the test
// itself, which then may start no thread.)
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

class ChildProcess
{
public:
    ChildProcess() = default;
    // Kills and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // In the environment changes given to start(): removes the variable.
    static constexpr const char *Unset = "\x01";

    // Starts program with args in the test's environment changed by
    // envChanges (name to value, or Unset); its standard output goes to
    // outFile (truncated), its standard error is appended to errFile (or is
    // the descriptor given to setErrorDescriptor), its standard input is
    // /dev/null. SIGPIPE is at its default in the child, whatever the test's.
    bool start(const std::string &program, const std::vector<std::string> &args,
               const std::map<std::string, std::string> &envChanges, const std::string &outFile,
               const std::string &errFile);

    // The standard input of the next starts: this file in place of /dev/null (empty: /dev/null
    // again).
    void setInputFile(const std::string &file) { inFile = file; }

    // The standard error of the next starts: a copy of fd (the caller keeps
    // its own) in place of errFile; -1 goes back to errFile.
    void setErrorDescriptor(int fd) { errFd = fd; }

    pid_t pid() const { return child; }
    // True when the child ended within timeout; then exited()/exitCode() or
    // signal() tell how.
    bool wait(std::chrono::milliseconds timeout);
    bool exited() const { return exitedNormally; }
    int exitCode() const { return code; }
    int signal() const { return killedBy; }

private:
    pid_t child = -1;
    int pidfd = -1;
    int errFd = -1;
    std::string inFile;
    bool exitedNormally = false;
    int code = -1;
    int killedBy = 0;
};
