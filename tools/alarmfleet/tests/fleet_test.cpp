// SPDX-License-Identifier: MIT
// The watcher's JSON reader, its model of the fleet and what it prints, on tables of payloads
// and messages: no broker, no terminal.
#include "fleet.h"
#include "json.h"
#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace alarmfleet;

namespace {

TEST(FleetJson, ReadsWhatThePanelsWriteAndRefusesTheRest)
{
    // A refused row leaves `written` empty, and the loop does not look at it. The last two rows
    // differ only in nesting depth, so they hold the limit from both sides; a change to that limit
    // has to move them too.
    const struct {
        const char *text;
        bool ok;
        const char *written;  // write() of what was read
    } cases[] = {
        {R"({"kind":"gas","alarm":false,"present":true})", true,
         R"({"kind":"gas","alarm":false,"present":true})"},
        {R"( {"id":12,"time":"2027-01-03T20:47:30+00:00","event":"gas alarm"} )", true,
         R"({"id":12,"time":"2027-01-03T20:47:30+00:00","event":"gas alarm"})"},
        {R"({"gateway":"ok","sensors_missing":["0004","0005"],"code_lock":null})", true,
         R"({"gateway":"ok","sensors_missing":["0004","0005"],"code_lock":null})"},
        {R"(["a\"b\\c\/d\n\u00e9\ud83d\ude00"])", true,
         "[\"a\\\"b\\\\c/d\\n\xc3\xa9\xf0\x9f\x98\x80\"]"},
        {R"([-0.5e+3,0,1E2])", true, "[-0.5e+3,0,1E2]"},
        {"\"\\u001b[2J\"", true, "\"\\u001b[2J\""},  // an escape arrives as text, goes out escaped
        {"", false, ""},
        {"not json", false, ""},
        {R"({"a":1,})", false, ""},
        {R"({"a" 1})", false, ""},
        {R"([1 2])", false, ""},
        {R"("unterminated)", false, ""},
        {"\"raw\ncontrol\"", false, ""},
        {R"("\ud83d alone")", false, ""},
        {R"("\x")", false, ""},
        {"01", false, ""},
        {"1.", false, ""},
        {"{} {}", false, ""},
        {"\"\xc3\x28\"", false, ""},  // not UTF-8
        {"\"\xed\xa0\x80\"", false, ""},  // a surrogate in UTF-8
        {"\"\xe2\x82\"", false, ""},  // a cut sequence
        {"[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]", false, ""},  // too deep
        {"[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]", true, "[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        json::Value v;
        // A wrong verdict ends the test here, so write() does not run on a value whose parse did
        // not go as expected.
        ASSERT_EQ(json::parse(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(json::write(v), c.written);
        }
    }
}

// The payload is a std::string because one row carries a NUL byte inside it ("onl\0ine", 7 bytes),
// which a plain C string would cut to "onl". `taken` is the result expected of Fleet::apply.
struct Message {
    const char *topic;
    std::string payload;
    bool retained;
    bool taken;
};

// Feeds the messages in order, checking each one's verdict.
void feed(Fleet &fleet, const std::vector<Message> &messages)
{
    for (const Message &m : messages) {
        // The payload is cut to 80 characters so that the row of kMaxPayload + 1 spaces does not
        // flood a failure's trace.
        SCOPED_TRACE(std::string(m.topic) + " " + m.payload.substr(0, 80));
        Change c;
        // Not fatal, so the remaining messages are still applied after a wrong verdict and the
        // totals checked later cover the whole list.
        EXPECT_EQ(fleet.apply(m.topic, m.payload, m.retained, c), m.taken);
    }
}

// Eight messages that must be taken come first, then fifteen that must be ignored. The checks
// after them therefore also show that a refused message leaves the values already learnt
// untouched: p1 stays online after "maybe" and armed_away after the empty state.
TEST(FleetModel, PanelsFromTheirTopics)
{
    Fleet fleet;
    feed(
        fleet,
        {
            {"alarmpanel/p1/availability", "online", true, true},
            {"alarmpanel/p1/state", "armed_away", true, true},
            {"alarmpanel/p1/sensor/0003", R"({"kind":"gas","alarm":true,"present":true})", true,
             true},
            {"alarmpanel/p1/sensor/0002", R"({"kind":"presence","alarm":false,"present":false})",
             true, true},
            {"alarmpanel/p1/trouble",
             R"({"code_lock":false,"gateway":"ok","sensors_missing":["0002"]})", true, true},
            {"alarmpanel/p1/event",
             R"j({"event":"gas alarm: episode started (node 0003)","id":3,"time":"2027-01-03T20:47:30+00:00"})j",
             false, true},
            {"alarmpanel/p2/availability", "offline", true, true},
            {"alarmpanel/p3/event",
             R"({"command":"DISARM","result":"wrong_code","time":"2027-01-03T20:48:00+00:00"})",
             false, true},
            // Not the panels' layout, or not the topic's form: ignored, nothing learnt.
            {"alarmpanel/p1/set", R"({"action":"DISARM","code":"1234"})", false, false},
            {"alarmpanel/p1/availability", "maybe", true, false},
            {"alarmpanel/p1/state", "ARMED; rm -rf", true, false},
            {"alarmpanel/p1/state", "", true, false},
            {"alarmpanel/p1/trouble", "not json", true, false},
            {"alarmpanel/p1/trouble", R"(["gateway"])", true, false},
            {"alarmpanel/p1/sensor/3", R"({"kind":"gas","alarm":true})", true, false},
            {"alarmpanel/p1/sensor/0004", R"({"kind":"gas","alarm":"yes"})", true, false},
            {"alarmpanel/p1/event", R"({"id":4})", false, false},
            {"alarmpanel/p1/event", std::string(kMaxPayload + 1, ' '), false, false},
            {"alarmpanel/bad id/state", "disarmed", true, false},
            {"alarmpanel/p9", "online", true, false},
            {"alarmpanel//state", "disarmed", true, false},
            {"homeassistant/alarm_control_panel/p1/config", "{}", true, false},
            {"alarmpanel/p4/availability", std::string("onl\0ine", 7), true, false},
        });

    ASSERT_EQ(fleet.panels().size(), 3u);  // p4 never said anything that reads
    // This reference is kept across the second feed, and the last checks read the new values
    // through it, so they rely on the fleet updating a panel in place.
    const Panel &p1 = fleet.panels().at("p1");
    EXPECT_EQ(p1.availability, Availability::online);
    EXPECT_EQ(p1.state, "armed_away");
    EXPECT_EQ(p1.alarms(), 1);
    EXPECT_FALSE(p1.sensors.at("0002").present);
    // The gateway is ok and the code lock is off, so the missing sensor alone is enough to make
    // trouble.
    EXPECT_TRUE(p1.trouble.any());
    EXPECT_EQ(p1.trouble.sensors_missing, std::vector<std::string>{"0002"});
    EXPECT_EQ(p1.last_event.id, 3);
    EXPECT_EQ(p1.last_event.text, "gas alarm: episode started (node 0003)");
    // A command's result has no "event" member: its text is put together from "command" and
    // "result". It has no id either, which reads as -1.
    EXPECT_EQ(fleet.panels().at("p3").last_event.text, "command DISARM: wrong_code");
    EXPECT_EQ(fleet.panels().at("p3").last_event.id, -1);

    const Counts n = fleet.counts();
    // p3 has sent an event but no availability, so it counts as a panel and as neither online nor
    // offline: 3 panels, 1 + 1.
    EXPECT_EQ(n.panels, 3u);
    EXPECT_EQ(n.online, 1u);
    EXPECT_EQ(n.offline, 1u);
    EXPECT_EQ(n.alarming, 1u);
    EXPECT_EQ(n.trouble, 1u);
    // Ignored messages are part of the total: 8 taken + 15 ignored = 23. Events count only when
    // taken, one from p1 and one from p3.
    EXPECT_EQ(fleet.messages(), 23u);
    EXPECT_EQ(fleet.ignored(), 15u);
    EXPECT_EQ(fleet.events(), 2u);

    // The last word wins: the will's offline, the all-clear, the trouble gone.
    feed(fleet, {{"alarmpanel/p1/availability", "offline", true, true},
                 {"alarmpanel/p1/sensor/0003", R"({"kind":"gas","alarm":false,"present":true})",
                  true, true},
                 {"alarmpanel/p1/trouble",
                  R"({"code_lock":false,"gateway":"ok","sensors_missing":[]})", true, true}});
    EXPECT_EQ(p1.availability, Availability::offline);
    // A sensor's new report replaces its old one, so the alarm count falls from 1 to 0.
    EXPECT_EQ(p1.alarms(), 0);
    EXPECT_FALSE(p1.trouble.any());
}

TEST(FleetOutput, LinesCarryTheChangeAndNothingForTheTerminal)
{
    Fleet fleet;
    Change c;
    ASSERT_TRUE(fleet.apply(
        "alarmpanel/p1/event",
        R"({"event":"gas \u001b[2Jalarm","id":7,"time":"2027-01-03T20:47:30+00:00"})", false, c));
    EXPECT_EQ(json_line(c, 1700000000123),
              "{\"time_ms\":1700000000123,\"panel\":\"p1\",\"topic\":\"event\",\"retained\":false,"
              "\"value\":{\"event\":\"gas \\u001b[2Jalarm\",\"id\":7,\"time\":\"2027-01-03T20:47:"
              "30+00:00\"}}\n");
    const std::string plain = plain_line(c, 1700000000123);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.find(" p1 event "), std::string::npos);

    // The same Change is filled again, so the lines below also show that nothing of the event is
    // left in it.
    ASSERT_TRUE(fleet.apply("alarmpanel/p1/availability", "online", true, c));
    EXPECT_EQ(json_line(c, 5), "{\"time_ms\":5,\"panel\":\"p1\",\"topic\":\"availability\","
                               "\"retained\":true,\"value\":\"online\"}\n");
    // The first 12 characters are the time of day, as in "12:00:01.250". They depend on the local
    // time zone, so they are skipped.
    EXPECT_EQ(plain_line(c, 5).substr(12), " p1 availability online (retained)\n");

    EXPECT_EQ(json_status({"127.0.0.1:1883", false, "connection refused"}, 9),
              "{\"time_ms\":9,\"broker\":\"127.0.0.1:1883\",\"connected\":false,\"problem\":"
              "\"connection refused\"}\n");
    EXPECT_EQ(summary_json(fleet, 1.5, 9),
              "{\"time_ms\":9,\"summary\":{\"panels\":1,\"online\":1,\"offline\":0,\"alarming\":0,"
              "\"trouble\":0,\"messages\":2,\"ignored\":0,\"events\":1,\"seconds\":1.500}}\n");
}

TEST(FleetOutput, PrintableCutsAndNeutralises)
{
    // Columns count characters, not bytes: cut to 3, "Küche" gives "Kü~", which is four bytes. A
    // text of exactly the given length stays whole, and with 0 columns there is no room even for
    // the '~'. Some literals are split because a hex escape takes in every hex digit after it:
    // "\x9b31m" would swallow the 31.
    const struct {
        std::string in;
        size_t columns;
        std::string out;
    } cases[] = {
        {"gas alarm", 20, "gas alarm"},
        {"gas alarm", 5, "gas ~"},
        {"gas alarm", 9, "gas alarm"},
        {"a\x1b[2Jb\tc\x7f", 20, "a?[2Jb?c?"},
        {"\xc2\x9b"
         "31m",
         20, "?31m"},  // the C1 control sequence introducer
        {"K\xc3\xbc"
         "che",
         3, "K\xc3\xbc~"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9~"},
        {"abc", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(printable(c.in, c.columns), c.out);
    }
}

// Thirty panels are alike but for three: p17 alarming, p20 offline and p25 in trouble. They must
// come before p00, though their ids sort later.
TEST(FleetOutput, TableShowsWhatNeedsALookFirstAndFitsTheScreen)
{
    Fleet fleet;
    Change c;
    for (int i = 0; i < 30; ++i) {
        char id[8];
        // Two digits keep the order by text the same as the order by number.
        std::snprintf(id, sizeof id, "p%02d", i);
        const std::string root = std::string("alarmpanel/") + id + "/";
        fleet.apply(root + "availability", i == 20 ? "offline" : "online", true, c);
        fleet.apply(root + "state", "disarmed", true, c);
        fleet.apply(
            root + "trouble",
            i == 25 ? R"({"gateway":"not_connected","sensors_missing":["0004"],"code_lock":true})"
                    : R"({"gateway":"ok","sensors_missing":[],"code_lock":false})",
            true, c);
    }
    // The panel's state stays "disarmed": the sensor's alarm alone makes it alarming.
    fleet.apply("alarmpanel/p17/sensor/0003", R"({"kind":"gas","alarm":true,"present":true})", true,
                c);
    fleet.apply(
        "alarmpanel/p17/event",
        R"j({"event":"gas alarm: episode started (node 0003)","id":3,"time":"2027-01-03T20:47:30+00:00"})j",
        false, c);

    const std::vector<std::string> lines = table(fleet, {"127.0.0.1:1883", true, ""}, 110, 10);
    // Fatal, because the checks below index up to lines[9].
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "alarmfleet  broker 127.0.0.1:1883 connected  30 panels: 29 online, 1 "
                        "offline, 1 alarming, 1 in trouble");
    EXPECT_EQ(lines[1].substr(0, 11), "PANEL AVAIL");
    EXPECT_EQ(lines[2].substr(0, 3), "p17");
    EXPECT_NE(lines[2].find("gas 0003"), std::string::npos);
    EXPECT_NE(lines[2].find("20:47:30 gas alarm: episode started"), std::string::npos);
    EXPECT_EQ(lines[3].substr(0, 13), "p20   offline");
    EXPECT_EQ(lines[4].substr(0, 3), "p25");
    // The trouble text is cut to 20 characters, the '~' included, so the missing sensor and the
    // code lock do not show.
    EXPECT_NE(lines[4].find("gateway not_connect~"), std::string::npos) << lines[4];
    EXPECT_EQ(lines[5].substr(0, 3), "p00");
    // Ten lines less the header, the column names and this one leave 7 rows, and 30 - 7 = 23.
    EXPECT_EQ(lines[9], "... 23 more");
    for (const std::string &l : lines)
        EXPECT_LE(l.size(), 110u) << l;

    // Narrow: the rows are cut, never wrapped.
    for (const std::string &l :
         table(fleet, {"127.0.0.1:1883", false, "connection refused"}, 50, 40))
        EXPECT_LE(l.size(), 50u) << l;
    // 30 rows + 2 heading lines = 32.
    EXPECT_EQ(table(fleet, {"h:1", false, ""}, 200, 40).size(), 32u);  // all fit, no "more"
}

}  // namespace
