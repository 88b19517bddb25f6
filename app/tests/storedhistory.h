// SPDX-License-Identifier: MIT
// The history as the panel's database holds it, read beside a running core once what the core
// committed before the call is on the disk (its store's thread runs jobs in order).
#pragma once

#include "panelcore.h"
#include "panelstore.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

inline std::vector<PanelStore::Event> storedHistory(PanelCore &core, const QString &databaseFile)
{
    std::atomic<bool> done{false};
    core.writer()->post([&] { done = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    PanelStore reader(databaseFile);
    QString error;
    EXPECT_TRUE(reader.open(&error, true));
    return reader.events(0, 0, &error);
}
