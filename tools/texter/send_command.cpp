// SPDX-License-Identifier: MIT
#include "commands.h"

#include <texter/texter.h>

#include "cli/args.h"
#include "cli/probe.h"

#include <QtNetwork/QHostAddress>

#include <chrono>
#include <cstdio>
#include <string>

int sendCommand(const std::string &host, const std::string &phone, const std::string &text)
{
    // The library only says yes or no; tell the reasons that can be seen beforehand.
    const char *reason = nullptr;
    if (QHostAddress(QString::fromLatin1(host.c_str())).isNull())
        reason = "the host must be a numeric address";
    else if (phone.empty())
        reason = "the phone number is empty";
    else if (phone.find_first_of("\r\n-") != std::string::npos)
        reason = "the phone number must not hold a line break or \"-\"";
    else if (text.find_first_of("\r\n") != std::string::npos)
        reason = "the text must not hold a line break";
    if (reason) {
        std::fprintf(stderr, "texter: %s\n", reason);
        return cli::kFailed;
    }
    const auto start = std::chrono::steady_clock::now();
    if (TEXTER_SendSMS(host.c_str(), phone.c_str(), text.c_str()) != 0) {
        // The library only says no. A refused or unanswered connection is named by a
        // connection of our own; with the daemon reachable, a failure that took the library's
        // 3 s bound was silence, a quicker one the daemon's refusal (or a malformed answer).
        const bool waited = std::chrono::steady_clock::now() - start >= std::chrono::seconds(3);
        std::string cause = cli::connect_failure(host, 29255, 3000);
        if (cause.empty())
            cause = waited ? "no answer within 3 s" : "it refused the message";
        std::fprintf(stderr, "texter: the SMS daemon at %s:29255 did not confirm the message: %s\n",
                     host.c_str(), cause.c_str());
        return cli::kFailed;
    }
    return cli::kOk;
}
