// SPDX-License-Identifier: MIT
// Guessing codes is slow: 5 wrong codes within 10 minutes, by any means (keypad, command line,
// and later SMS, tags, the network), lock code entry for 90 s. While the lock holds no code is
// checked at all. The caller says what time it is.
#pragma once

#include <cstdint>
#include <deque>

class CodeLock
{
public:
    static constexpr int WrongCodes = 5;
    static constexpr int64_t WindowMs = 10 * 60 * 1000;
    static constexpr int64_t LockMs = 90 * 1000;

    bool locked(int64_t nowMs) const { return nowMs < lockedUntil; }
    int64_t lockedUntilMs() const { return lockedUntil; }
    // Counts a wrong code: true when it locks code entry (from nowMs on).
    bool wrong(int64_t nowMs);
    // A valid code forgets the wrong ones before it.
    void right() { wrongAt.clear(); }

private:
    std::deque<int64_t> wrongAt;
    int64_t lockedUntil = 0;
};
