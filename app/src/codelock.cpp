// SPDX-License-Identifier: MIT
#include "codelock.h"

// Forgets wrong codes ten minutes old, counts this one and starts the lock at the fifth.
bool CodeLock::wrong(int64_t nowMs)
{
    while (!wrongAt.empty() && nowMs - wrongAt.front() >= WindowMs)
        wrongAt.pop_front();
    wrongAt.push_back(nowMs);
    if (int(wrongAt.size()) < WrongCodes)
        return false;
    wrongAt.clear();
    lockedUntil = nowMs + LockMs;
    return true;
}
