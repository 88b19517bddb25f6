// SPDX-License-Identifier: MIT
// A streaming reader driver (the 125 kHz reader, the scan gun): its state record and the
// set_device / init / register / running / unregister calls, over the shared monitor
// lifecycle. What tells one reader from another is its row (streaming_readers.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "device_path_p.h"
#include "reader_monitor_p.h"
#include "streaming_readers.h"

namespace tagreader {

class StreamDriver
{
public:
    explicit StreamDriver(const StreamingReader &row);
    StreamDriver(const StreamDriver &) = delete;
    StreamDriver &operator=(const StreamDriver &) = delete;

    int set_device(const char *path);
    // Opens the device into *fd: 0, or -2 after the "path:settings:error" line.
    int init(int *fd);
    // Ends the current registration, opens the device and starts the monitor thread.
    int register_reader(rfid_read_cb callback, uint32_t user_value);
    int running();
    int unregister();

private:
    static int open_device(void *self);
    static void monitor(MonitorRun &run);
    static void close_device(MonitorRun &run);
    // Reads one record (or one burst) into text; 1 done, 0 the run ends, -1 read failure.
    int read_text(const MonitorRun &run, char *text) const;

    const StreamingReader &row_;
    DevicePath device_;
    // The result of the last init: the monitor thread reads only while it is 0.
    std::atomic<int> ret{-1};
    // The callback, user value, descriptor, running flag and thread of each registration.
    // Never destroyed: a program may exit while registered.
    ReaderMonitor &monitor_;
};

// "0a:1b:..." for n bytes into text, which holds 3 * n bytes.
void format_record(const unsigned char *bytes, int n, char *text);

}  // namespace tagreader
