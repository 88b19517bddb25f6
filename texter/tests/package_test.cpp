// SPDX-License-Identifier: MIT
// TexterPackage: wire form written and read back.
#include <texter/texter.h>

#include <gtest/gtest.h>

namespace {

// Checks both directions of the package's text form with tables of cases, then joins them in a
// round trip. The write table pairs a type and payload with the exact bytes expected. The read
// table runs each line twice, through the constructor and through loadRawPackage() on a filled
// package, because a failed parse shows as defaults in the first and as kept values in the second.
struct WriteCase {
    int type;
    QByteArray payload;
    QByteArray raw;
};

TEST(TexterPackage, WritesTheWireForm)
{
    const WriteCase cases[] = {
        {65, "0", QByteArray("$GS:65:0\n")},
        {1, "13800138000-Gas leaking!!!", "$GS:1:13800138000-Gas leaking!!!\n"},
        {1, "", "$GS:1:\n"},
        {66, "a:b-c-d", "$GS:66:a:b-c-d\n"},
        {2, "x", "$GS:2:x\n"},
        {3, "y", "$GS:3:y\n"},
        {7, "x", ""},  // not a valid type
        {0, "", ""},  // default package
        {-1, "x", ""},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.type);
        const TexterPackage p(c.type, c.payload);
        EXPECT_EQ(p.rawPackage(), c.raw);
    }
    EXPECT_FALSE(TexterPackage().isValid());
    EXPECT_EQ(TexterPackage().rawPackage(), QByteArray());
}

struct ReadCase {
    const char *what;
    QByteArray line;
    // Decides only what the filled package must hold. The fresh one is compared with type and
    // payload in either case, so rows that fail to parse carry 0 and an empty payload.
    bool parses;
    int type;
    QByteArray payload;
};

TEST(TexterPackage, ReadsOneLine)
{
    const ReadCase cases[] = {
        {"success code", "$GS:65:0", true, 65, "0"},
        {"any byte at index 3", "$GSx65:0", true, 65, "0"},
        {"leading zeros", "$GS:065:0", true, 65, "0"},
        {"later colons stay in the payload", "$GS:66:a:b-c:d-e", true, 66, "a:b-c:d-e"},
        {"invalid type is stored", "$GS:7:hello", true, 7, "hello"},
        {"negative type", "$GS:-3:x", true, -3, "x"},
        {"carriage return kept", "$GS:65:0\r", true, 65, "0\r"},
        {"empty payload", "$GS:1:", false, 0, ""},
        {"empty type", "$GS::0", false, 0, ""},
        {"letter in type", "$GS:6a:0", false, 0, ""},
        {"type out of range", "$GS:99999999999:0", false, 0, ""},
        {"lower-case tag", "$gs:65:0", false, 0, ""},
        {"only the tag", "$GS", false, 0, ""},
        {"no second colon", "$GS:65", false, 0, ""},
        {"empty line", "", false, 0, ""},
        {"tag not at the start", " $GS:65:0", false, 0, ""},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TexterPackage fresh(c.line);
        EXPECT_EQ(fresh.type, c.type);
        EXPECT_EQ(fresh.payload, c.payload);

        // A line that does not parse leaves an existing package unchanged.
        TexterPackage kept(2, "old");
        kept.loadRawPackage(c.line);
        // No row uses type 2 or the payload "old", so a stray write to either member would show.
        EXPECT_EQ(kept.type, c.parses ? c.type : 2);
        EXPECT_EQ(kept.payload, c.parses ? c.payload : QByteArray("old"));
    }
}

TEST(TexterPackage, RoundTripsAValidPackage)
{
    const TexterPackage sent(66, "13800138000-2026/12/13 19:00-hello");
    QByteArray raw = sent.rawPackage();
    ASSERT_TRUE(raw.endsWith('\n'));
    // The reader expects the line without its line feed; left in, it would become part of the
    // payload and break the comparison.
    raw.chop(1);
    const TexterPackage read(raw);
    EXPECT_EQ(read.type, sent.type);
    EXPECT_EQ(read.payload, sent.payload);
}

}  // namespace
