// Splitting a byte stream into NUL-terminated messages.
#include "protocol_p.h"

#include <cstring>

namespace meshlink {

bool MessageDecoder::feed(const char *bytes, size_t n)
{
    if (failed_)
        return false;
    while (n > 0) {
        const void *nul = std::memchr(bytes, '\0', n);
        const size_t take = nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : n;
        // The message text and its NUL must fit in limit_ bytes.
        if (partial_.size() + take + 1 > limit_) {
            failed_ = true;
            partial_.clear();
            return false;
        }
        partial_.append(bytes, take);
        if (!nul)
            break;
        complete_.push_back(std::move(partial_));
        partial_.clear();
        bytes += take + 1;
        n -= take + 1;
    }
    return true;
}

bool MessageDecoder::pop(std::string &text)
{
    if (complete_.empty())
        return false;
    text = std::move(complete_.front());
    complete_.pop_front();
    return true;
}

void MessageDecoder::clear()
{
    failed_ = false;
    partial_.clear();
    complete_.clear();
}

}  // namespace meshlink
