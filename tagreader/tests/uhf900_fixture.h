// SPDX-License-Identifier: MIT
// A simulated 900 MHz reader on a pseudo-terminal, set as the driver's device; unregistered and
// gone after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim.h"
#include "tagreader/rfid_900M.h"
#include "uhf900.h"

class Uhf900SimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader_sim::Options opt;
        opt.mode = "uhf900";
        opt.interval_ms = 0;
        std::string err;
        sim = reader_sim::ReaderSim::create(opt, &err);
        ASSERT_TRUE(sim) << err;
        reader = sim->uhf900();
        ASSERT_EQ(crfid_900M_set_device(sim->path().c_str()), 0);
    }
    void TearDown() override
    {
        crfid_900M_multi_reader_unregister();
        sim.reset();
    }

    std::unique_ptr<reader_sim::ReaderSim> sim;
    reader_sim::Uhf900 *reader = nullptr;
};
