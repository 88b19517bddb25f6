// SPDX-License-Identifier: MIT
#include "raw.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace reader_sim {

// Streams queued bytes in paced chunks and records what the host writes. load_file() and append()
// add to the end of data_; produce() hands out the next chunk from pos_ and returns the wait in
// nanoseconds, or -1 when nothing is left. on_command() turns text commands into the same calls.
// One mutex guards the buffers and the pace; the methods that change or copy them lock it
// themselves, so don't call them with it held.
RawStream::RawStream(int pace_ms, int chunk, bool loop)
    : loop_(loop),
      pace_ms_(pace_ms < 0 ? 0 : pace_ms),
      chunk_(chunk < 1 ? 1 : static_cast<size_t>(chunk))
{ }

void RawStream::on_input(const uint8_t *data, size_t len, Bytes &out)
{
    (void)out;
    std::lock_guard<std::mutex> lock(mutex_);
    host_.insert(host_.end(), data, data + len);
}

long long RawStream::produce(Bytes &out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The queue is spent. With loop on, the last loaded file starts again, while appended bytes go
    // out once. An empty file counts as nothing to send, or the loop would hand out empty chunks
    // for ever.
    if (pos_ >= data_.size()) {
        data_.clear();
        pos_ = 0;
        if (!loop_ || file_.empty())
            return -1;
        data_ = file_;
    }
    // The last chunk may be short: 12 bytes at a chunk of 5 go out as 5, 5 and 2.
    const size_t n = std::min(chunk_, data_.size() - pos_);
    out.insert(out.end(), data_.begin() + static_cast<long>(pos_),
               data_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return static_cast<long long>(pace_ms_) * 1000000LL;
}

bool RawStream::load_file(const std::string &file, std::string *error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + file;
        return false;
    }
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces the file used for looping, but the new bytes still queue behind any not yet
        // sent.
        file_ = b;
        data_.insert(data_.end(), b.begin(), b.end());
    }
    poke();
    return true;
}

void RawStream::append(const uint8_t *data, size_t len)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.insert(data_.end(), data, data + len);
    }
    poke();
}

void RawStream::set_pace(int pace_ms, int chunk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pace_ms_ = pace_ms < 0 ? 0 : pace_ms;
    chunk_ = chunk < 1 ? 1 : static_cast<size_t>(chunk);
}

Bytes RawStream::host_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return host_;
}

bool RawStream::on_command(const std::string &line, std::string &reply)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "file") {
        std::string f;
        in >> f;
        if (!load_file(f, &reply))
            reply = "error: " + reply;
        return true;
    }
    if (cmd == "pace") {
        // Missing words leave these values: "pace 50" sets 50 ms and keeps the chunk size.
        int ms = 100, chunk = static_cast<int>(chunk_);
        in >> ms >> chunk;
        set_pace(ms, chunk);
        return true;
    }
    if (cmd == "text") {  // the rest of the line, as bytes
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ')
            rest.erase(0, 1);
        append(reinterpret_cast<const uint8_t *>(rest.data()), rest.size());
        return true;
    }
    if (cmd == "hex") {  // hexadecimal bytes, blanks allowed between them
        Bytes b;
        std::string tok;
        while (in >> tok) {
            char *end = nullptr;
            const unsigned long v = std::strtoul(tok.c_str(), &end, 16);
            // One bad word rejects the whole line before a byte is queued: "1F 100" fails because
            // 0x100 is over 0xFF.
            if (tok.empty() || *end != '\0' || v > 0xFF) {
                reply = "error: hex BYTE...";
                return true;
            }
            b.push_back(static_cast<uint8_t>(v));
        }
        append(b.data(), b.size());
        return true;
    }
    return false;
}

}  // namespace reader_sim
