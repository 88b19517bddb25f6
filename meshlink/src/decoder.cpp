// SPDX-License-Identifier: MIT
// Splitting a byte stream into NUL-terminated messages.
#include "protocol_p.h"

#include <cstring>

namespace meshlink {

bool MessageDecoder::feed(const char *bytes, size_t n)
{
    if (failed_)
        return false;
    compact();
    // Every message ended in these bytes, and the one left open, must fit
    // in limit_ bytes with its NUL.
    size_t start = tail_;  // where the message being checked began in buf_
    const size_t base = buf_.size();
    const char *p = bytes;
    const char *end = bytes + n;
    while (const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p))) {
        const size_t at = base + static_cast<size_t>(static_cast<const char *>(nul) - bytes);
        if (at - start + 1 > limit_)
            break;
        ends_.push_back(at);
        start = at + 1;
        p = static_cast<const char *>(nul) + 1;
    }
    const bool too_long = p != end && std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr;
    if (too_long || base + n - start + 1 > limit_) {
        // Keep the messages ended before the one too long; drop the rest.
        buf_.append(bytes, static_cast<size_t>(p - bytes));
        tail_ = start;
        buf_.resize(tail_);
        failed_ = true;
        return false;
    }
    buf_.append(bytes, n);
    tail_ = start;
    return true;
}

bool MessageDecoder::pop(std::string &text)
{
    std::string_view view;
    if (!pop_view(view))
        return false;
    text.assign(view);
    return true;
}

bool MessageDecoder::pop_view(std::string_view &text)
{
    if (next_end_ >= ends_.size())
        return false;
    const size_t nul = ends_[next_end_++];
    const size_t start = head_;
    head_ = nul + 1;
    if (next_end_ == ends_.size()) {
        ends_.clear();
        next_end_ = 0;
    }
    text = std::string_view(buf_).substr(start, nul - start);
    return true;
}

void MessageDecoder::compact()
{
    // Called before new bytes come in, when no view is held any more.
    if (next_end_ < ends_.size())
        return;
    if (head_ == buf_.size()) {
        buf_.clear();
        head_ = tail_ = 0;
    } else if (head_ >= 4096) {
        // Only a partial message is left: move it to the front.
        buf_.erase(0, head_);
        tail_ -= head_;
        head_ = 0;
    }
}

void MessageDecoder::clear()
{
    failed_ = false;
    buf_.clear();
    head_ = tail_ = 0;
    ends_.clear();
    next_end_ = 0;
}

}  // namespace meshlink
