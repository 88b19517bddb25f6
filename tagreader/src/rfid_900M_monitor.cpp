// SPDX-License-Identifier: MIT
// 900 MHz UHF multi-tag monitor: registration opens the reader, starts continuous reading and a
// monitor thread (the shared reader lifecycle) that hands every tag record's EPC text to the
// callback.
#include "tagreader/rfid_900M.h"

#include "reader_monitor_p.h"
#include "rfid_900M_line_p.h"

using tagreader::MonitorRun;
using tagreader::uhf::rfid900MUserInfo;

namespace {

int open_device(void *)
{
    int fd = -1;
    crfid_900M_init(&fd);
    return fd;
}

void on_start(MonitorRun &run)
{
    tagreader::uhf::line_open(run.fd);
}

void body(MonitorRun &)
{
    rfid_900M_multi_monitor(nullptr);
}

void close_device(MonitorRun &run)
{
    tagreader::uhf::line_close(&run.fd);
}

const tagreader::MonitorHooks kHooks = {"rfid900M-mon", open_device, on_start, body, close_device};
tagreader::ReaderMonitor &g_monitor = *new tagreader::ReaderMonitor(kHooks);

}  // namespace

extern "C" {

void *rfid_900M_multi_monitor(void *unused)
{
    (void)unused;
    // Runs only as the thread of a registration; called otherwise it returns at once.
    tagreader::uhf::line_monitor();
    return nullptr;
}

int crfid_900M_multi_reader_register(rfid_read_cb callback, uint32_t user_value)
{
    rfid900MUserInfo.callback.store(callback);
    rfid900MUserInfo.user_value.store(user_value);
    // A registration replaces the previous one; without a device no monitor runs (the open
    // failure is printed).
    g_monitor.start(callback, user_value, &rfid900MUserInfo);
    return 0;
}

int crfid_900M_multi_reader_running(void)
{
    return g_monitor.active() ? 1 : 0;
}

int crfid_900M_multi_reader_unregister(void)
{
    g_monitor.stop();
    return 0;
}

}  // extern "C"
