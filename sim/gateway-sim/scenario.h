// SPDX-License-Identifier: MIT
// A periodic alarm scenario: sensors that alarm for a while at regular
// intervals, reported as node data reports to the registered clients.
//
// By default the presence (security, type 09) sensor 0002 alarms for 5 s
// every 20 s from 2 s after the start, and the gas (type 06) sensor 0003
// likewise 10 s later. At the start each sensor reports all clear; while it
// alarms it reports 01 once a second; at the end of the alarm it reports 00,
// and between alarms it repeats the all clear every 5 s.
#pragma once

#include "gateway_sim.h"

#include "meshlink/meshlink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace gateway_sim {

struct AlarmSensor {
    uint16_t addr = 0;
    uint8_t point = 0x01;
    uint8_t node_type = 0;
    std::chrono::milliseconds offset{0};  // first alarm after the start
};

struct ScenarioOptions {
    std::chrono::milliseconds period{20000};  // from one alarm start to the next
    std::chrono::milliseconds duration{5000};  // how long an alarm lasts
    std::chrono::milliseconds report_every{1000};  // repeated reports while alarming
    std::chrono::milliseconds quiet_every{5000};  // all clear between alarms; 0: none
    std::vector<AlarmSensor> sensors{
        {0x0002, 0x01, MESHLINK_NODE_PRESENCE, std::chrono::milliseconds(2000)},
        {0x0003, 0x01, MESHLINK_NODE_GAS, std::chrono::milliseconds(12000)},
    };
};

class Scenario
{
public:
    explicit Scenario(GatewaySim &sim) : sim_(sim) { }
    ~Scenario() { stop(); }

    void start(const ScenarioOptions &options);
    void stop();

private:
    void run();

    GatewaySim &sim_;
    ScenarioOptions options_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};

}  // namespace gateway_sim
