// SPDX-License-Identifier: MIT
// The core's door from a test: one request, waited for in the event loop (within 5 s), and
// its answer (a default one, with a test failure, when none came).
#pragma once

#include "panelcore.h"

#include <QTest>
#include <gtest/gtest.h>

#include <optional>

inline PanelCore::Answer askDoor(PanelCore &core, PanelCore::Action action, const char *code,
                                 PanelCore::Via via, const QString &number = {})
{
    std::optional<PanelCore::Answer> got;
    PanelCore::Request request;
    request.action = action;
    request.code = code;
    request.via = via;
    request.number = number;
    core.request(request, [&](const PanelCore::Answer &a) { got = a; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    return got.value_or(PanelCore::Answer{});
}
