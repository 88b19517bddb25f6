// SPDX-License-Identifier: MIT
// The window's two inputs as the tests drive them: the user who types the alarm phone number
// and presses Apply, and the gateway library's event thread that hands over a sensor report.
#pragma once

#include "wirelessalarmwidget.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <cstdint>
#include <thread>
#include <vector>

namespace panelinput {

// Types number into the phone field and presses Apply.
inline void apply(WirelessAlarmWidget &window, const QString &number)
{
    window.findChild<QLineEdit *>(QStringLiteral("alarmPhoneEdit"))->setText(number);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton")),
                      Qt::LeftButton);
}

// A data report of node addr, called on a thread of its own as the library's event thread
// calls it; then the call it queued for the GUI thread is delivered. Empty data is a report
// without data (the library still hands over one readable byte, 0).
inline void report(WirelessAlarmWidget &window, int nodeType, std::vector<char> data,
                   uint16_t addr = 0x0002)
{
    const int len = int(data.size());
    if (data.empty())
        data.push_back(0);
    std::thread eventThread(
        [&] { WirelessAlarmWidget::cbNewData(&window, addr, 1, nodeType, 0, data.data(), len); });
    eventThread.join();
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
}

}  // namespace panelinput
