// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include "cli/errors.h"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#ifndef ALARM_PROJECT_VERSION
#error "ALARM_PROJECT_VERSION must be defined by the build"
#endif

namespace cli {

namespace {

constexpr int kHelpId = 0x10000;
constexpr int kVersionId = 0x10001;

bool is_negative_number(const char *arg)
{
    return arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]));
}

bool is_decimal(const char *arg)
{
    if (!*arg)
        return false;
    for (; *arg; ++arg)
        if (!std::isdigit(static_cast<unsigned char>(*arg)))
            return false;
    return true;
}

}  // namespace

const char *version()
{
    return ALARM_PROJECT_VERSION;
}

int usage_error(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", program, message.c_str(), program);
    return kUsage;
}

namespace {

// getopt_long takes "-5" for an option: with Program::negative_number_operands such words
// are handed to it as a placeholder and put back afterwards. A placeholder is known by where
// it lies, never by what it reads: any text a user gives stays that text.
constexpr const char *kPlaceholder = "\x1f";

struct Word {
    Word(const char *arg) : text(arg) { }
    std::string text;  // what getopt_long sees
    const char *hidden = nullptr;  // the negative number behind a placeholder
};

// The word getopt_long handed back at p: the hidden number when p is a placeholder's own text.
std::string restore(const char *p, const std::vector<Word> &words)
{
    for (const Word &w : words)
        if (w.hidden && p == w.text.c_str())
            return w.hidden;
    return p;
}

}  // namespace

int parse(const Program &program, int argc, char **argv, const std::vector<Option> &options,
          Parsed &parsed)
{
    // getopt_long permutes its argument vector: it works on a copy.
    std::vector<Word> words(argv, argv + argc);
    bool after_dashes = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].text == "--")
            after_dashes = true;
        if (!after_dashes && program.negative_number_operands && is_negative_number(argv[i])) {
            words[i].text = kPlaceholder;
            words[i].hidden = argv[i];
        }
    }
    argc = static_cast<int>(words.size());
    std::vector<char *> args;
    for (Word &w : words)
        args.push_back(&w.text[0]);
    args.push_back(nullptr);

    std::vector<option> table;
    // Leading ':' : a missing value comes back as ':'. No '+': options may follow operands
    // ("meshlink node --type T").
    std::string shorts = ":h";
    for (const Option &o : options) {
        const int has_arg = o.optional_value ? optional_argument
                            : o.takes_value  ? required_argument
                                             : no_argument;
        table.push_back({o.name, has_arg, nullptr, o.id});
        if (o.letter) {
            shorts += o.letter;
            if (o.takes_value)
                shorts += ':';
        }
    }
    table.push_back({"help", no_argument, nullptr, kHelpId});
    table.push_back({"version", no_argument, nullptr, kVersionId});
    table.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages below instead of getopt's own
    optind = 0;  // 0: a full reset of getopt's state (GNU), for repeated use
    for (;;) {
        const int c = getopt_long(argc, args.data(), shorts.c_str(), table.data(), nullptr);
        if (c == -1)
            break;
        // The element just taken: the option itself for errors about long options.
        std::string element = optind > 0 ? restore(args[optind - 1], words) : "";
        if (element.rfind("--", 0) == 0)
            element = element.substr(0, element.find('='));
        else if (optopt > 0 && optopt < 256)
            element = std::string("-") + static_cast<char>(optopt);
        if (c == 'h' || c == kHelpId) {
            parsed.help = true;
        } else if (c == kVersionId) {
            std::printf("%s %s\n", program.name, version());
            return kOk;
        } else if (c == ':') {
            return usage_error(program.name, element + " needs a value");
        } else if (c == '?' && optopt != 0 && element.rfind("--", 0) == 0) {
            return usage_error(program.name, element + " takes no value");
        } else if (c == '?') {
            return usage_error(program.name, "unknown option " + element);
        } else {
            const Option *given = nullptr;
            for (const Option &o : options)
                if (o.id == c || (o.letter && o.letter == c))
                    given = &o;
            std::string value = optarg ? restore(optarg, words) : std::string();
            // "--name N" for an option whose value may be left out: the number that follows
            // is its value (getopt_long takes only "--name=N"). Taken here, where getopt_long
            // has decided that the option is an option and not another's value.
            if (given && given->optional_value && !optarg && optind < argc &&
                is_decimal(args[optind]) && restore(args[optind], words) == args[optind])
                value = args[optind++];
            parsed.options.emplace_back(given ? given->id : c, value);
        }
    }
    for (int i = optind; i < argc; ++i)
        parsed.operands.push_back(restore(args[i], words));
    return -1;
}

int parse_options(const Program &program, int argc, char **argv, const std::vector<Option> &options,
                  const char *help, Parsed &parsed)
{
    const int early = parse(program, argc, argv, options, parsed);
    if (early >= 0)
        return early;
    if (parsed.help) {
        std::fputs(help, stdout);
        return finish_output(program.name, stdout, kOk);
    }
    if (!parsed.operands.empty())
        return usage_error(program.name, "unexpected operand '" + parsed.operands[0] + "'");
    return -1;
}

}  // namespace cli
