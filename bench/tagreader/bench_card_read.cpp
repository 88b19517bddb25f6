// SPDX-License-Identifier: MIT
#include "bench_card_read.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card1356.h"
#include "sim.h"
#include "tagreader/rfid_13_56M.h"

namespace tagreader_bench {

namespace {

using clock_type = std::chrono::steady_clock;

// Times authenticating to a card and reading a block through the driver, beside the same command
// frames written and read by hand. card_read starts a simulated reader, prepares the frames and
// reply lengths, then lets driver and bare descriptor take turns on one line in up to four
// batches. Standard output is silenced meanwhile, and the median of each side goes into the
// figure. If the set-up fails, the figure comes back with its values at 0.
double p50(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The line frame of a command: 02, stuffed content and sum, 03.
reader_sim::Bytes command_frame(uint8_t code, const reader_sim::Bytes &params)
{
    // The length byte is the parameter count plus 3. For block 4 as the one parameter it is 04,
    // and the content begins 00 00 04 4B 04.
    reader_sim::Bytes content = {0x00, 0x00, static_cast<uint8_t>(params.size() + 3), code};
    content.insert(content.end(), params.begin(), params.end());
    uint8_t sum = 0;
    for (uint8_t b : content)
        sum = static_cast<uint8_t>(sum + b);
    // The sum is taken modulo 256 before stuffing, and is itself stuffed below. Here 04 + 4B + 04
    // = 53, so the read command becomes 02 00 00 04 4B 04 53 03.
    content.push_back(sum);
    reader_sim::Bytes out = {0x02};
    for (uint8_t b : content) {
        // 02 and 03 mark the ends of a frame, so inside it they go out behind a 10, as does 10
        // itself: 03 becomes 10 03.
        if (b == 0x02 || b == 0x03 || b == 0x10)
            out.push_back(0x10);
        out.push_back(b);
    }
    out.push_back(0x03);
    return out;
}

bool write_all(int fd, const reader_sim::Bytes &b)
{
    std::size_t done = 0;
    while (done < b.size()) {
        // write may take a part of the frame, so the rest is offered again from where it stopped.
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exactly(int fd, std::size_t n)
{
    unsigned char buf[256];
    std::size_t got = 0;
    while (got < n) {
        // Asks for no more than is still missing, so bytes of a later reply stay on the line. The
        // content is dropped unchecked.
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got));
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Points standard output at /dev/null while the driver prints a line per reply.
class QuietStdout
{
public:
    QuietStdout()
    {
        // Text buffered so far has to reach the real output before the descriptor is switched.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        // The driver's buffered lines must go to /dev/null first; restored earlier, the real
        // output would receive them.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

}  // namespace

Figure card_read(int rounds)
{
    Figure f;
    f.name = "card read (auth + read block), p50";
    f.reference = "bare write/read of the same frames";
    f.unit = "us";
    f.goal = "<= 1.5x";

    reader_sim::Options opt;
    opt.mode = "card1356";
    opt.cards = {"card 11223344"};
    std::string error;
    auto sim = reader_sim::ReaderSim::create(opt, &error);
    if (!sim) {
        std::fprintf(stderr, "bench: simulator: %s\n", error.c_str());
        return f;
    }
    const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const int block = 4;
    const reader_sim::Bytes auth =
        command_frame(0x4A, {0x60, block, key[0], key[1], key[2], key[3], key[4], key[5]});
    const reader_sim::Bytes read = command_frame(0x4B, {block});
    // The reference counts reply bytes instead of parsing them, so these lengths must match
    // exactly. The read reply is sized for 16 zero bytes; block data that made the frame longer or
    // shorter would put the next round out of step.
    const std::size_t auth_reply = reader_sim::Card1356Reader::reply_frame(0x4A, 0, {}).size();
    const std::size_t read_reply =
        reader_sim::Card1356Reader::reply_frame(0x4B, 0, reader_sim::Bytes(16, 0)).size();

    std::vector<double> lib, ref;
    {
        // Lasts until the closing brace; the early returns restore the output too, through the
        // destructor.
        QuietStdout quiet;
        if (crfid_13_56M_set_device(sim->path().c_str()) != 0 || crfid_13_56M_init() != 0)
            return f;
        unsigned char serial[4];
        if (crfid_13_56M_search_card(1, serial) != 0) {
            crfid_13_56M_uninit();
            return f;
        }
        Rfid1356MBlock rec{};
        rec.key_type = 0x60;
        rec.block = block;
        std::memcpy(rec.key, key, 6);
        // Batches in turn, so both figures see the same machine load.
        for (int batch = 0; batch < 4; ++batch) {
            // The division drops the remainder: 1002 rounds give 250 a batch. A failed read ends
            // the driver's share of this batch alone.
            for (int i = 0; i < rounds / 4; ++i) {
                const auto t0 = clock_type::now();
                if (crfid_13_56M_read_block(&rec) != 0)
                    break;
                lib.push_back(
                    std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
            }
            // The reference speaks to the same simulator on the same line, while the driver's
            // descriptor stays open and idle.
            const int fd = open(sim->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                break;
            termios tio{};
            tcgetattr(fd, &tio);
            // Raw mode passes bytes through unchanged. In the usual line mode a terminal would
            // hold input back for a newline and take 03, the frame's end byte, as an interrupt.
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
            for (int i = 0; i < rounds / 4; ++i) {
                const auto t0 = clock_type::now();
                // The first reply is read in full before the second command goes out, so the time
                // covers two complete exchanges.
                if (!write_all(fd, auth) || !read_exactly(fd, auth_reply) || !write_all(fd, read) ||
                    !read_exactly(fd, read_reply))
                    break;
                ref.push_back(
                    std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
            }
            close(fd);
        }
        crfid_13_56M_uninit();
    }
    f.value = p50(lib);
    f.reference_value = p50(ref);
    return f;
}

}  // namespace tagreader_bench
