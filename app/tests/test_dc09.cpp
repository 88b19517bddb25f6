// SPDX-License-Identifier: MIT
// The centre link's frames without a socket: CRC and length of known frames, round trips in
// both formats with and without AES, the answers, the errors, and the frame reader fed in
// every split.
#include "dc09.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// On the wire the month comes first, 01-03-2027 for 3 January, so a day and month swapped by the
// writer or the reader would show in the tests that compare the text.
constexpr std::time_t Jan3At200305 = 1799006585;  // 2027-01-03 20:03:05 UTC

// Size 0 gives an empty key, which stands for a plain frame. The bytes run 1, 8, 15 and so on up
// to 218 for 32 bytes, so none repeats, and a shorter key is the beginning of a longer one.
dc09::Key key_of_size(std::size_t n)
{
    dc09::Key k;
    for (std::size_t i = 0; i < n; ++i)
        k.bytes.push_back(static_cast<unsigned char>(i * 7 + 1));
    return k;
}

// The fixed fields show up in the header as 0042R12L3#1234, which the round-trip test looks for
// literally; change them in both places. The data has to be made in the same format as the id, or
// parse_event would read it by the wrong rules.
dc09::Frame event_frame(bool contactId, dc09::Event e, int number)
{
    dc09::Frame f;
    f.id = std::string(contactId ? dc09::kContactId : dc09::kSiaDcs);
    f.sequence = 42;
    f.receiver = "12";
    f.prefix = "3";
    f.account = "1234";
    f.data = contactId ? dc09::cid_data("1234", e, number) : dc09::sia_data("1234", e, number);
    f.time = Jan3At200305;
    return f;
}

}  // namespace

TEST(Dc09, CrcAndLengthOfKnownFrames)
{
    // The catalogue's check value of CRC-16/ARC.
    EXPECT_EQ(dc09::crc16("123456789"), 0xBB3D);
    // With no bytes to work on, the CRC stays at its start value, 0.
    EXPECT_EQ(dc09::crc16(""), 0);

    struct Case {
        dc09::Frame frame;
        const char *wire;
    };
    dc09::Frame sia;
    sia.id = "SIA-DCS";
    sia.sequence = 1;
    sia.receiver = "1";
    sia.account = "1234";
    sia.data = dc09::sia_data("1234", dc09::Event::PresenceAlarm, 1);
    sia.time = Jan3At200305;
    dc09::Frame cid;
    cid.id = "ADM-CID";
    cid.sequence = 42;
    cid.account = "1234";
    cid.data = dc09::cid_data("1234", dc09::Event::ArmAway, 3);
    cid.time = 1798761600;  // 2027-01-01 00:00:00
    // After the LF come four hex digits of CRC and four of length. The length counts the body from
    // the opening quote up to the CR, which is left out: 0x38 is 56 bytes, 0x3B is 59. An empty
    // receiver leaves out the R field, while an empty prefix is still written as L0.
    const Case cases[] = {
        {sia, "\nE94F0038\"SIA-DCS\"0001R1L0#1234[#1234|NBA001]_20:03:05,01-03-2027\r"},
        {cid, "\nC98F003B\"ADM-CID\"0042L0#1234[#1234|3401 01 003]_00:00:00,01-01-2027\r"},
    };
    for (const Case &c : cases) {
        // Skips the leading LF, so that the trace message stays on one line.
        SCOPED_TRACE(c.wire + 1);
        EXPECT_EQ(dc09::build(c.frame), c.wire);
        dc09::Frame back;
        ASSERT_EQ(dc09::parse(c.wire, {}, &back), dc09::Error::None);
        EXPECT_EQ(back.data, c.frame.data);
        EXPECT_EQ(back.time, c.frame.time);
    }
}

TEST(Dc09, EveryEventRoundTripsInBothFormatsWithAndWithoutAes)
{
    // 0 runs the plain format; 16, 24 and 32 bytes are the key sizes of AES-128, AES-192 and
    // AES-256.
    for (std::size_t keySize : {0, 16, 24, 32}) {
        const dc09::Key key = key_of_size(keySize);
        for (bool contactId : {false, true}) {
            for (const dc09::EventCode &code : dc09::event_codes()) {
                SCOPED_TRACE(std::string(code.name) + (contactId ? " CID" : " SIA") + " key " +
                             std::to_string(keySize));
                // An event whose code carries no number has to come back as 0, so 17 would fail
                // the comparison at the end of the loop.
                const int number = code.number == dc09::Number::None ? 0 : 17;
                const dc09::Frame f = event_frame(contactId, code.event, number);
                const std::string wire = dc09::build(f, key);
                ASSERT_FALSE(wire.empty());
                if (keySize > 0) {
                    // The event itself is not readable on the wire, only the header.
                    EXPECT_EQ(wire.find(f.data), std::string::npos);
                    // The asterisk before the id marks the encrypted form. Sequence, receiver,
                    // prefix and account stay readable in front of the bracket.
                    EXPECT_NE(wire.find("\"*" + f.id + "\"0042R12L3#1234["), std::string::npos);
                    const std::size_t hex = wire.find('[') + 1;
                    // What lies between the bracket and the final CR is hex only, and 32 digits
                    // make one AES block of 16 bytes. The closing bracket and the timestamp are
                    // inside the encrypted part.
                    EXPECT_EQ((wire.size() - 1 - hex) % 32, 0u);
                }
                dc09::Frame back;
                ASSERT_EQ(dc09::parse(wire, key, &back), dc09::Error::None);
                EXPECT_EQ(back.encrypted, keySize > 0);
                EXPECT_EQ(back.id, f.id);
                EXPECT_EQ(back.sequence, 42);
                EXPECT_EQ(back.receiver, "12");
                EXPECT_EQ(back.prefix, "3");
                EXPECT_EQ(back.account, "1234");
                EXPECT_EQ(back.data, f.data);
                EXPECT_EQ(back.time, f.time);
                dc09::Event event;
                // Starts at a value no event carries, so a parse_event that succeeds without
                // setting the number is noticed.
                int n = -1;
                ASSERT_TRUE(dc09::parse_event(back.id, back.data, &event, &n));
                EXPECT_EQ(event, code.event);
                EXPECT_EQ(n, number);
            }
        }
    }
}

TEST(Dc09, EachEventHasCodesOfItsOwnInEachFormat)
{
    // An insert reports false when the code is already there, which would make two events
    // indistinguishable to the receiver. For Contact ID the qualifier and the code count as a
    // pair.
    std::set<std::string> sia;
    std::set<std::pair<int, int>> cid;
    for (const dc09::EventCode &code : dc09::event_codes()) {
        EXPECT_TRUE(sia.insert(code.sia).second) << code.name;
        EXPECT_TRUE(cid.insert({code.cidQualifier, code.cidCode}).second) << code.name;
        // Compares addresses: the lookup has to return the table's own entry, not an equal one
        // elsewhere.
        EXPECT_EQ(&dc09::event_code(code.event), &code) << code.name;
    }
    // Qualifier 1 and code 130 are written together, and the number 5 is padded to three digits.
    // The periodic test below drops the 5 it is given, because its code carries no number.
    EXPECT_EQ(dc09::cid_data("1234", dc09::Event::PresenceAlarm, 5), "#1234|1130 01 005");
    EXPECT_EQ(dc09::sia_data("1234", dc09::Event::PeriodicTest, 5), "#1234|NRP");
}

TEST(Dc09, ExtendedDataAndNullFrame)
{
    dc09::Frame f;
    f.id = "NULL";
    // The highest sequence number that four digits can hold; 10000 is refused further down.
    f.sequence = 9999;
    f.account = "ABCDEF0123456789";
    f.extended = {"X0E001.0W002.0", "HSome text"};
    f.time = Jan3At200305;
    for (const dc09::Key &key : {dc09::Key{}, key_of_size(16)}) {
        dc09::Frame back;
        ASSERT_EQ(dc09::parse(dc09::build(f, key), key, &back), dc09::Error::None);
        EXPECT_EQ(back.data, "");
        EXPECT_EQ(back.extended, f.extended);
        EXPECT_EQ(back.account, f.account);
    }
    // Fields out of range are refused rather than sent.
    dc09::Frame bad = f;
    // Each refusal starts from a new copy of the good frame, so that only one field is wrong at a
    // time. A closing bracket inside the data would end the data early for the reader.
    bad.sequence = 10000;
    EXPECT_EQ(dc09::build(bad), "");
    bad = f;
    bad.account = "12";
    EXPECT_EQ(dc09::build(bad), "");
    bad = f;
    bad.data = "a]b";
    EXPECT_EQ(dc09::build(bad), "");
    // 20 bytes is no AES key size. The result must be empty and not a plain frame, or a wrongly
    // set key would send events readable.
    EXPECT_EQ(dc09::build(f, key_of_size(20)), "");
}

TEST(Dc09, DamagedFramesAreRefusedWithTheirReason)
{
    const dc09::Key key = key_of_size(16);
    const std::string good = dc09::build(event_frame(false, dc09::Event::GasAlarm, 2));
    const std::string crypt = dc09::build(event_frame(false, dc09::Event::GasAlarm, 2), key);
    // Takes the string by value, so the good frame stays intact for the cases after it.
    auto with = [](std::string s, std::size_t at, char c) {
        s[at] = c;
        return s;
    };
    // The CRC of a changed body, so that only the change itself is wrong.
    auto resealed = [](const std::string &body) {
        char head[16];
        // The CRC covers the body alone, without the LF, the length or the CR.
        std::snprintf(head, sizeof head, "\n%04X%04zX", dc09::crc16(body), body.size());
        return head + body + "\r";
    };
    // In the good frame byte 1 is the first CRC digit, byte 8 the last length digit and byte 30
    // the 3 of account 1234. The resealed bodies pass the CRC and length checks, so the error
    // comes from the field itself. Sixteen hex digits are 8 bytes, half an AES block; the 32
    // letters G have the length of a whole block but are not hex.
    const struct {
        const char *what;
        std::string bytes;
        dc09::Key key;
        dc09::Error error;
    } cases[] = {
        {"no CR", good.substr(0, good.size() - 1), {}, dc09::Error::Framing},
        {"no LF", good.substr(1), {}, dc09::Error::Framing},
        {"CRC digit", with(good, 1, good[1] == '0' ? '1' : '0'), {}, dc09::Error::Crc},
        {"body byte", with(good, 30, 'Z'), {}, dc09::Error::Crc},
        {"length", with(good, 8, good[8] == '0' ? '1' : '0'), {}, dc09::Error::Length},
        {"sequence", resealed("\"SIA-DCS\"00x1L0#1234[]"), {}, dc09::Error::Sequence},
        {"account", resealed("\"SIA-DCS\"0001L0#12[]"), {}, dc09::Error::Field},
        {"no data", resealed("\"SIA-DCS\"0001L0#1234"), {}, dc09::Error::Field},
        {"timestamp",
         resealed("\"SIA-DCS\"0001L0#1234[]_25:00:00,01-01-2027"),
         {},
         dc09::Error::Timestamp},
        {"encrypted, no key", crypt, {}, dc09::Error::NoKey},
        {"half a block", resealed("\"*SIA-DCS\"0001L0#1234[0123456789ABCDEF"), key,
         dc09::Error::Decrypt},
        {"not hex", resealed("\"*SIA-DCS\"0001L0#1234[" + std::string(32, 'G')), key,
         dc09::Error::Decrypt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dc09::Frame f;
        EXPECT_EQ(dc09::parse(c.bytes, c.key, &f), c.error);
    }
    dc09::Frame f;
    // Only a refusal is asked for, not a particular error, since what a wrong key yields is
    // arbitrary bytes.
    EXPECT_NE(dc09::parse(crypt, key_of_size(32), &f), dc09::Error::None) << "wrong key";
}

TEST(Dc09, AnswersRoundTripEncryptedOrNot)
{
    for (const dc09::Key &key : {dc09::Key{}, key_of_size(24)}) {
        const dc09::Frame to = event_frame(true, dc09::Event::Disarm, 3);
        dc09::Answer a;
        ASSERT_EQ(dc09::parse_answer(dc09::ack(to, Jan3At200305, key), key, &a), dc09::Error::None);
        EXPECT_EQ(a.kind, dc09::Answer::Ack);
        EXPECT_EQ(a.sequence, 42);
        EXPECT_EQ(a.account, "1234");
        EXPECT_EQ(a.time, Jan3At200305);
        // The answer object is reused, so the time is moved by 300 seconds: a value left over from
        // the ACK would not pass. A NAK is made without the event's frame, hence sequence 0 below.
        ASSERT_EQ(dc09::parse_answer(dc09::nak(Jan3At200305 + 300, key), key, &a),
                  dc09::Error::None);
        EXPECT_EQ(a.kind, dc09::Answer::Nak);
        EXPECT_EQ(a.sequence, 0);
        EXPECT_EQ(a.time, Jan3At200305 + 300);
        ASSERT_EQ(dc09::parse_answer(dc09::duh(to, key), key, &a), dc09::Error::None);
        EXPECT_EQ(a.kind, dc09::Answer::Duh);
        EXPECT_EQ(a.sequence, 42);
    }
    // Encrypted by another implementation (openssl enc -aes-128-cbc, zero IV, key 000102...0F)
    // from "PPPPPPPPPP|]_20:03:05,01-03-2027": once as the frame fixes it (-nopad), once with
    // the PKCS#7 block some receivers' ciphers add behind it (in lower-case hex).
    dc09::Key k;
    std::string why;
    ASSERT_TRUE(dc09::parse_key("000102030405060708090A0B0C0D0E0F", &k, &why));
    // The text is 10 + 2 + 20 = 32 bytes, two blocks or 64 hex digits, and with the 18 bytes in
    // front of it the length is 82, 0x52. PKCS#7 adds a whole block to text that already fills its
    // last one, giving 96 digits and 114, 0x72. The parser has to accept that extra block.
    const std::pair<const char *, int> others[] = {
        {"\nA2ED0052\"*ACK\"0002L0#1234[E72CE4D3E5230CC3CD7DB67F9D34D2366F9AFA8F5C3D819DA75CB3"
         "2B88A65EC5\r",
         2},
        {"\nCFD70072\"*ACK\"0003L0#1234[e72ce4d3e5230cc3cd7db67f9d34d2366f9afa8f5c3d819da75cb3"
         "2b88a65ec595ccb01d1352bb12dfe6b6850fb29722\r",
         3},
    };
    for (const auto &[frame, sequence] : others) {
        dc09::Answer other;
        ASSERT_EQ(dc09::parse_answer(frame, k, &other), dc09::Error::None) << frame;
        EXPECT_EQ(other.sequence, sequence);
        EXPECT_EQ(other.time, Jan3At200305);
    }

    // An event is no answer, and a NAK says the centre's time.
    dc09::Answer a;
    EXPECT_EQ(dc09::parse_answer(dc09::build(event_frame(false, dc09::Event::Duress, 1)), {}, &a),
              dc09::Error::Id);
    // Built by hand because the helper always takes a time; here it stays unset.
    dc09::Frame nak;
    nak.id = "NAK";
    EXPECT_EQ(dc09::parse_answer(dc09::build(nak), {}, &a), dc09::Error::Timestamp);
}

TEST(Dc09, KeysAndTimestamps)
{
    // 32, 48 and 64 hex digits in either case are accepted, with white space around them ignored.
    // 40 digits are valid hex but make 20 bytes, which is no AES size. A refused text must leave
    // the key empty.
    const struct {
        std::string text;
        std::size_t bytes;  // 0: refused
    } keys[] = {
        {std::string(32, 'a'), 16},
        {std::string(48, 'F') + "\n", 24},
        {" " + std::string(64, '0') + "\r\n", 32},
        {std::string(31, '1'), 0},
        {std::string(40, '1'), 0},
        {std::string(31, '1') + "g", 0},
        {"", 0},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.text);
        dc09::Key key;
        std::string why;
        EXPECT_EQ(dc09::parse_key(k.text, &key, &why), k.bytes > 0);
        EXPECT_EQ(key.bytes.size(), k.bytes);
        // The reason never repeats the key.
        EXPECT_EQ(why.find("111"), std::string::npos);
    }
    // The last value is 2099-12-31 23:59:59, past the range of a signed 32-bit time. The result
    // starts at -1 so that time 0 cannot pass by being left unset.
    for (std::time_t t : {std::time_t(0), Jan3At200305, std::time_t(4102444799)}) {
        std::time_t back = -1;
        ASSERT_TRUE(dc09::parse_timestamp(dc09::timestamp(t), &back));
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(dc09::timestamp(Jan3At200305), "_20:03:05,01-03-2027");
    std::time_t t;
    // In turn: month 13, no underscore, a two-digit year, a letter in the hour, and a space in
    // place of the comma.
    for (const char *bad : {"_20:03:05,13-03-2027", "20:03:05,01-03-2027", "_20:03:05,01-03-27",
                            "_2a:03:05,01-03-2027", "_20:03:05 01-03-2027"})
        EXPECT_FALSE(dc09::parse_timestamp(bad, &t)) << bad;
}

TEST(Dc09, ReaderCutsFramesInEverySplit)
{
    const std::string a = dc09::ack(event_frame(false, dc09::Event::GasAlarm, 1), Jan3At200305);
    const std::string b = dc09::nak(Jan3At200305);
    // Garbage, a frame without its CR (cut by the next LF), two frames, a frame not yet ended.
    const std::string stream = "junk\r" + a.substr(0, 10) + a + "xx" + b + a.substr(0, 7);
    // Both ends are included, so the first or the second piece is also fed empty. Each split needs
    // a new reader, as it keeps unfinished bytes between feeds.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        dc09::FrameReader reader;
        reader.feed(std::string_view(stream).substr(0, split));
        reader.feed(std::string_view(stream).substr(split));
        std::string f1, f2, f3;
        ASSERT_TRUE(reader.pop(&f1)) << split;
        ASSERT_TRUE(reader.pop(&f2)) << split;
        EXPECT_FALSE(reader.pop(&f3)) << split;
        EXPECT_EQ(f1, a);
        EXPECT_EQ(f2, b);
        // The 5 bytes of junk, the 10 of the cut frame and the 2 between the frames make 17. The 7
        // bytes at the end are not counted, since the rest of that frame could still arrive.
        EXPECT_EQ(reader.dropped(), 5u + 10 + 2);
    }
    // A frame past the bound is dropped whole; the one after it is read.
    dc09::FrameReader reader;
    // The CR after the long run must not bring out its tail as a frame; reading resumes at the LF
    // that opens the next one.
    reader.feed("\n" + std::string(dc09::FrameReader::kMaxFrame * 3, 'A') + "\r" + a);
    std::string f;
    ASSERT_TRUE(reader.pop(&f));
    EXPECT_EQ(f, a);
    EXPECT_FALSE(reader.pop(&f));
}
