// SPDX-License-Identifier: MIT
// The streaming readers, one row each: what tells one apart from another. The library's
// drivers, the tagreader tool and the tests read the same rows.
#pragma once

#include <cstdint>

#include "device_path_p.h"
#include "tagreader/rfid_125K.h"
#include "tagreader/rfid_scan_gun.h"

namespace tagreader {

// The largest burst one read returns.
constexpr int kBurstMax = 1024;

// Where a driver writes its messages (a device that does not open, a read error).
enum class MessageStream {
    Out,
    Err
};

struct StreamingReader {
    const char *kind;  // the tool's name for it
    const char *thread_name;  // its monitor thread's name
    const char *settings;  // its line settings
    // Bytes per record, each handed over as "xx:xx:..." text; 0: every burst as it comes, as
    // text (up to kBurstMax bytes).
    int record_bytes;
    MessageStream messages;
    int (*set_device)(const char *path);
    int (*init)(int *fd);
    int (*register_reader)(rfid_read_cb callback, uint32_t user_value);
    int (*running)(void);
    int (*unregister)(void);
};

inline constexpr StreamingReader kRfid125kReader = {"125k",
                                                    "rfid125k",
                                                    "19200, 8, 1, n",
                                                    5,
                                                    MessageStream::Out,
                                                    crfid_125K_set_device,
                                                    crfid_125K_init,
                                                    crfid_125K_register,
                                                    crfid_125K_running,
                                                    crfid_125K_unregister};

inline constexpr StreamingReader kScanGunReader = {"scan",
                                                   "scangun",
                                                   "115200, 8, 1, n",
                                                   0,
                                                   MessageStream::Err,
                                                   crfid_scan_gun_set_device,
                                                   crfid_scan_gun_init,
                                                   crfid_scan_gun_register,
                                                   crfid_scan_gun_running,
                                                   crfid_scan_gun_unregister};

inline constexpr const StreamingReader *kStreamingReaders[] = {&kRfid125kReader, &kScanGunReader};

}  // namespace tagreader
