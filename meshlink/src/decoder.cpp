// Splitting a byte stream into NUL-terminated messages.
#include "protocol_p.h"

#include <cstring>

namespace meshlink {

bool MessageDecoder::feed(const char *bytes, size_t n)
{
    if (failed_)
        return false;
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
    if (head_ >= tail_)
        return false;
    const char *begin = buf_.data() + head_;
    const char *nul = static_cast<const char *>(std::memchr(begin, '\0', tail_ - head_));
    text.assign(begin, static_cast<size_t>(nul - begin));
    head_ += text.size() + 1;
    if (head_ == buf_.size()) {
        buf_.clear();
        head_ = tail_ = 0;
    } else if (head_ >= 4096 && head_ * 2 >= buf_.size()) {
        buf_.erase(0, head_);
        tail_ -= head_;
        head_ = 0;
    }
    return true;
}

void MessageDecoder::clear()
{
    failed_ = false;
    buf_.clear();
    head_ = tail_ = 0;
}

}  // namespace meshlink
