// SPDX-License-Identifier: MIT
// libFuzzer target: the command-line parser on any words. The input is the argument vector,
// words separated by NUL bytes; its first byte picks whether negative numbers are operands.
// Checks: the parser ends with a known status, and every operand and option value it hands
// back is one of the words given (or a part of one after '=').
#include "cli/args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<cli::Option> kOptions = {
    {"host", true, 256},
    {"json", false, 257},
    {"verbose", false, 'v', 'v'},
    {"count", true, 'c', 'c'},
    {"silent", false, 258, 0, true},
};

bool given(const std::string &value, const std::vector<std::string> &words)
{
    for (const std::string &w : words)
        if (w.find(value) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Usage errors and --version go to standard error and output: sent to /dev/null while the
// parser runs (the status is what is checked), and given back to libFuzzer's reports after.
class Quiet
{
public:
    Quiet()
    {
        std::fflush(stdout);
        for (int fd : {1, 2}) {
            saved[fd - 1] = dup(fd);
            dup2(null, fd);
        }
    }
    ~Quiet()
    {
        std::fflush(stdout);
        for (int fd : {1, 2}) {
            dup2(saved[fd - 1], fd);
            close(saved[fd - 1]);
        }
    }

private:
    static inline const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int saved[2];
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const bool negative_numbers = data[0] & 1;
    std::vector<std::string> words{"prog"};
    std::string word;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(word);
    std::vector<std::string> storage = words;
    std::vector<char *> argv;
    for (std::string &w : storage)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    cli::Parsed parsed;
    int status;
    {
        const Quiet quiet;
        status = cli::parse({"prog", negative_numbers}, static_cast<int>(storage.size()),
                            argv.data(), kOptions, parsed);
    }
    if (status != -1 && status != cli::kOk && status != cli::kUsage)
        std::abort();
    if (status == -1) {
        for (const std::string &operand : parsed.operands)
            if (!given(operand, words))
                std::abort();
        for (const auto &option : parsed.options)
            if (!given(option.second, words))
                std::abort();
    }
    // argv itself is left as it was.
    for (size_t i = 0; i < words.size(); ++i)
        if (std::string(argv[i]) != words[i])
            std::abort();
    return 0;
}
