// SPDX-License-Identifier: MIT
// Pseudo-terminal pair that stands in for a reader's serial line: the simulator holds the
// master side, the driver under test opens the slave path.
#pragma once

#include <string>

namespace reader_sim {

class Pty
{
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    // Opens a new pair and puts the slave side in raw mode at the given settings text
    // ("9600, 8, 1, n"). Returns false with errno set on failure.
    bool open(const std::string &settings);
    // Closes the master: the slave side sees a hang-up.
    void hang_up();
    void close();

    int master() const { return master_; }
    const std::string &path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the line keeps its settings between opens by the driver
    std::string path_;
};

}  // namespace reader_sim
