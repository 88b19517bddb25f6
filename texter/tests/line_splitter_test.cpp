// SPDX-License-Identifier: MIT
// Cutting the byte stream into lines and type-66 payloads into fields, without a socket.
#include "line_splitter_p.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Feeds the stream in pieces cut at the given positions.
Lines feed(const std::string &stream, const std::vector<size_t> &cuts, qsizetype maxLine)
{
    QByteArray partial;
    bool discarding = false;
    Lines lines;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t to : ends) {
        texter::splitLines(
            partial, discarding, stream.data() + from, qsizetype(to - from), maxLine,
            [&](const char *line, qsizetype n) { lines.emplace_back(line, size_t(n)); });
        EXPECT_LT(partial.size(), maxLine);
        from = to;
    }
    return lines;
}

TEST(SplitLines, SameLinesHoweverTheStreamIsCut)
{
    const qsizetype max = 8;  // lines of up to 7 bytes pass
    struct Case {
        std::string stream;
        Lines lines;
    } cases[] = {
        {"abc\n", {"abc"}},
        {"abc\ndef\n", {"abc", "def"}},
        {"abc", {}},  // no line feed yet
        {"\n\n", {"", ""}},  // empty lines are lines
        {"a\r\n", {"a\r"}},  // carriage return kept
        {"1234567\n", {"1234567"}},  // longest kept line
        {"12345678\nok\n", {"ok"}},  // at the bound: dropped to its line feed
        {"123456789012345678901\nok\n", {"ok"}},  // far beyond, over several deliveries
        {"xx\n12345678901234567890", {"xx"}},  // an endless partial line stays bounded
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        EXPECT_EQ(feed(c.stream, {}, max), c.lines);
        std::vector<size_t> everyByte;
        for (size_t i = 1; i < c.stream.size(); ++i)
            everyByte.push_back(i);
        EXPECT_EQ(feed(c.stream, everyByte, max), c.lines);
        for (size_t cut = 1; cut < c.stream.size(); ++cut)
            EXPECT_EQ(feed(c.stream, {cut}, max), c.lines) << "cut at " << cut;
    }
}

TEST(SplitThreeFields, ExactlyThreeParts)
{
    struct Case {
        QByteArray payload;
        bool used;
        std::string first, second, third;
    } cases[] = {
        {"13800138000-2026/12/13 19:00-hello", true, "13800138000", "2026/12/13 19:00", "hello"},
        {"a--c", true, "a", "", "c"},
        {"--", true, "", "", ""},
        {"a-b-", true, "a", "b", ""},
        {"a-b-c-d", false, "", "", ""},
        {"---", false, "", "", ""},
        {"a-b", false, "", "", ""},
        {"abc", false, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.constData());
        QByteArray payload = c.payload;
        const char *parts[3] = {};
        ASSERT_EQ(texter::splitThreeFields(payload, parts), c.used);
        if (c.used) {
            EXPECT_EQ(parts[0], c.first);
            EXPECT_EQ(parts[1], c.second);
            EXPECT_EQ(parts[2], c.third);
        }
    }
}

}  // namespace
