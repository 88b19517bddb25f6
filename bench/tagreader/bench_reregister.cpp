// SPDX-License-Identifier: MIT
#include "bench_reregister.h"

#include "sim.h"
#include "tagreader/rfid_900M.h"
#include "uhf900.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace tagreader_bench {
namespace {

// Stresses the 900 MHz monitor by registering it twice in quick succession each round and checking
// the records that follow. The simulator streams two known tags; on_tag compares each record's
// text with them and tallies it under the mutex that the round's wait shares. g_tally points at a
// local of the benchmark, so it must be set before the first registration and cleared only after
// the last unregistration.
struct Tally {
    std::mutex m;
    std::condition_variable cv;
    int seen = 0;
    int bad = 0;
};
Tally *g_tally = nullptr;

void on_tag(const char *text, uint32_t)
{
    // Bytes appear as hex without zero padding: tag(0x30, 11) holds 30 01 02 ... 0A 0B and reads
    // "30123456789ab".
    const bool ok =
        std::strcmp(text, "30123456789ab") == 0 || std::strcmp(text, "31123456789ac") == 0;
    std::lock_guard<std::mutex> lock(g_tally->m);
    ++g_tally->seen;
    g_tally->bad += !ok;
    g_tally->cv.notify_all();
}

reader_sim::UhfTag tag(uint8_t first, uint8_t last)
{
    reader_sim::UhfTag t;
    const uint8_t epc[12] = {first, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, last};
    std::memcpy(t.epc.data(), epc, 12);
    return t;
}

}  // namespace

bench::Figure uhf900_reregister(int rounds, int late_ms)
{
    bench::Figure f;
    f.name = "900 MHz re-registrations clean, " + std::to_string(late_ms) + " ms late";
    f.unit = "";
    f.reference = "re-registrations made";
    f.reference_value = rounds;
    f.goal = "all";
    reader_sim::Options opt;
    opt.mode = "uhf900";
    opt.interval_ms = 0;
    auto sim = reader_sim::ReaderSim::create(opt, nullptr);
    if (!sim)
        return f;
    sim->uhf900()->set_tags({tag(0x30, 11), tag(0x31, 12)});
    sim->uhf900()->set_start_delay_ms(late_ms);
    crfid_900M_set_device(sim->path().c_str());
    Tally tally;
    g_tally = &tally;
    int clean = 0;
    for (int i = 0; i < rounds; ++i) {
        // A registration, and at once another: the first one's start answer is on its way.
        crfid_900M_multi_reader_register(on_tag, 0);
        if (i % 2 == 1)
            crfid_900M_multi_reader_unregister();
        crfid_900M_multi_reader_register(on_tag, 0);
        // Only records arriving after the second registration returned are judged, so the tally
        // restarts here; wait_for releases the mutex so that on_tag can count.
        std::unique_lock<std::mutex> lock(tally.m);
        tally.seen = 0;
        tally.bad = 0;
        const bool came =
            tally.cv.wait_for(lock, std::chrono::seconds(5), [&] { return tally.seen >= 200; });
        // A round that times out short of 200 records is not clean, even without a bad one.
        clean += came && tally.bad == 0;
    }
    crfid_900M_multi_reader_unregister();
    g_tally = nullptr;
    f.value = clean;
    return f;
}

}  // namespace tagreader_bench
