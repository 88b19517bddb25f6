// SPDX-License-Identifier: MIT
// Log lines: category prefix, and the journal's priority prefix only when
// standard error really is the journal's stream.
#include "logging.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(PanelLog, LineFormat)
{
    const struct {
        QtMsgType type;
        const char *category;
        bool journal;
        const char *expected;
    } cases[] = {
        {QtInfoMsg, "alarmpanel.sms", false, "alarmpanel.sms: m"},
        {QtInfoMsg, "alarmpanel.sms", true, "<6>alarmpanel.sms: m"},
        {QtWarningMsg, "alarmpanel.gateway", true, "<4>alarmpanel.gateway: m"},
        {QtCriticalMsg, "alarmpanel.alarm", true, "<3>alarmpanel.alarm: m"},
        {QtDebugMsg, "default", true, "<7>m"},
        {QtDebugMsg, "default", false, "m"},
        {QtWarningMsg, nullptr, false, "m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(panel_log::formatLine(c.type, c.category, QStringLiteral("m"), c.journal),
                  QLatin1String(c.expected));
    }
    // Bytes from a peer neither start a journal line of their own nor reach a terminal raw.
    EXPECT_EQ(panel_log::formatLine(QtWarningMsg, "alarmpanel.sms",
                                    QStringLiteral("a\n<0>b\x1b[2J\u009b\u00e9\x7f"), true),
              QStringLiteral("<4>alarmpanel.sms: a\\x0A<0>b\\x1B[2J\\x9B\u00e9\\x7F"));
    EXPECT_STREQ(logGateway().categoryName(), "alarmpanel.gateway");
    EXPECT_STREQ(logAlarm().categoryName(), "alarmpanel.alarm");
    EXPECT_STREQ(logSms().categoryName(), "alarmpanel.sms");
}

TEST(PanelLog, JournalOnlyWhenStderrIsTheNamedStream)
{
    struct stat st { };
    ASSERT_EQ(fstat(2, &st), 0);
    const QByteArray self =
        QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    const QByteArray saved = qgetenv("JOURNAL_STREAM");
    const bool had = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    const struct {
        const char *value;  // null: unset
        bool journal;
    } cases[] = {
        {nullptr, false},         {"", false}, {"garbage", false},
        {"1:1", false},  // a stream inherited by a child whose stderr went elsewhere
        {self.constData(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            qputenv("JOURNAL_STREAM", c.value);
        else
            qunsetenv("JOURNAL_STREAM");
        EXPECT_EQ(panel_log::stderrIsJournal(), c.journal);
    }
    if (had)
        qputenv("JOURNAL_STREAM", saved);
    else
        qunsetenv("JOURNAL_STREAM");
}

}  // namespace
