// SPDX-License-Identifier: MIT
// The frames the panel exchanges with a monitoring centre over IP (SIA DC-09), without I/O:
// building and reading frames, their CRC and length, AES-CBC encryption of the data part, the
// event payloads in SIA DCS and Contact ID, and a reader that cuts a byte stream into frames.
// Qt-free, so that the centre simulator and the fuzz target share it with the panel.
//
// A frame on the wire: LF, CRC (4 hex digits), length (0LLL, hex), then the body
// "ID"SSSS[Rrrr]Lppp[#acct][data][x-data]..._HH:MM:SS,MM-DD-YYYY and CR. CRC and length cover
// the body, from the first '"' to the byte before CR.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace dc09 {

// CRC-16/ARC (polynomial 0xA001 reflected, initial value 0, no final xor).
uint16_t crc16(std::string_view bytes);

// An AES key of 16, 24 or 32 bytes; empty: frames are sent in clear.
struct Key {
    std::vector<unsigned char> bytes;
    bool empty() const { return bytes.empty(); }
};

// Reads a key written as hexadecimal text (32, 48 or 64 digits; spaces and line ends around
// it are ignored). False with the reason in *error, which never holds the key's digits.
bool parse_key(std::string_view text, Key *key, std::string *error);

// "_HH:MM:SS,MM-DD-YYYY" of a UTC time.
std::string timestamp(std::time_t utc);
// The UTC time of such a text (with its '_'); false when it is not one.
bool parse_timestamp(std::string_view text, std::time_t *utc);

// The identifiers a panel sends and a centre answers with.
inline constexpr std::string_view kSiaDcs = "SIA-DCS";
inline constexpr std::string_view kContactId = "ADM-CID";
inline constexpr std::string_view kNull = "NULL";
inline constexpr std::string_view kAck = "ACK";
inline constexpr std::string_view kNak = "NAK";
inline constexpr std::string_view kDuh = "DUH";

// One frame, decoded.
struct Frame {
    std::string id;  // without the '*' of an encrypted frame
    bool encrypted = false;
    int sequence = 0;  // 0001-9999 (a NAK carries 0000)
    std::string receiver;  // hex digits of the R field; empty: no R field
    std::string prefix = "0";  // hex digits of the L field
    std::string account;  // 3-16 hex digits of the # field; empty: no # field (a NAK)
    std::string data;  // between the brackets of the data field
    std::vector<std::string> extended;  // each extended field between its brackets
    std::time_t time = -1;  // UTC; -1: no timestamp
};

// The frame as sent, LF to CR. With a key, the frame is encrypted: '*' before the ID, and the
// data (from after its '[') with the extended data and the timestamp become hex text of
// AES-CBC with a zero IV, padded at the front with random characters and a '|' to a whole
// number of blocks. Empty when the frame cannot be written (a field out of range, a key of
// the wrong size, the cipher failing).
std::string build(const Frame &frame, const Key &key = {});

enum class Error {
    None,
    Framing,  // no LF ... CR around it, or too short
    Crc,
    Length,
    Id,
    Sequence,
    Field,  // R, L or # missing or not hexadecimal, no data field
    NoKey,  // encrypted, and no key to read it
    Decrypt,  // not whole blocks, not hex, or no pad separator after decryption
    Timestamp,
};
// A short English text of the error, for the log.
const char *error_text(Error error);

// Reads one frame (LF to CR, as FrameReader gives them). *frame is complete only on None.
Error parse(std::string_view bytes, const Key &key, Frame *frame);

// Cuts a byte stream (a TCP connection, or datagrams one after the other) into frames: bytes
// before an LF are dropped, a frame ends at its CR, and a frame longer than kMaxFrame is
// dropped whole. Fed in any split; pop() gives the frames in order.
class FrameReader
{
public:
    static constexpr std::size_t kMaxFrame = 1024;

    void feed(std::string_view bytes);
    // The next whole frame (LF to CR) into *frame; false when none is complete.
    bool pop(std::string *frame);
    // Bytes dropped so far (garbage and frames over the bound).
    std::size_t dropped() const { return droppedBytes; }
    void clear();

private:
    std::string partial;  // from an LF, not yet ended by a CR
    bool inFrame = false;
    bool overlong = false;  // the current frame is past the bound: its bytes are dropped
    std::vector<std::string> ready;
    std::size_t readyHead = 0;
    std::size_t droppedBytes = 0;
};

// What a centre answered.
struct Answer {
    enum Kind {
        Ack,
        Nak,
        Duh
    } kind = Ack;
    int sequence = 0;
    std::string account;
    std::time_t time = -1;  // the centre's time (a NAK always has it)
};
// Reads an answer frame; Error::Id when it is a frame but not ACK, NAK or DUH.
Error parse_answer(std::string_view bytes, const Key &key, Answer *answer);

// The answer frames a centre writes (the simulator and the tests write them).
std::string ack(const Frame &to, std::time_t now, const Key &key = {});
std::string nak(std::time_t centreTime, const Key &key = {});
std::string duh(const Frame &to, const Key &key = {});

// The events the panel reports. The codes of each are in one table (dc09.cpp) that the panel,
// the simulator and docs/app.md follow.
enum class Event {
    PresenceAlarm,
    PresenceRestore,
    GasAlarm,
    GasRestore,
    ArmAway,
    ArmHome,
    Disarm,
    Duress,
    CodeLock,
    GatewayLost,
    GatewayBack,
    SensorMissing,
    SensorBack,
    UnexpectedRestart,
    ManualTest,
    PeriodicTest,
    PathFailed,  // the IP path to the centre failed (reported once it is back)
    PathRestored,
};

// What the number of an event is: a sensor's zone, a user, or nothing.
enum class Number {
    None,
    Zone,
    User
};

struct EventCode {
    Event event;
    const char *name;  // for the log and the simulator, e.g. "presence-alarm"
    const char *sia;  // SIA DCS event code, two letters
    int cidQualifier;  // Contact ID: 1 new event or opening, 3 restore or closing
    int cidCode;  // Contact ID event code, three digits
    Number number;
};
const EventCode &event_code(Event event);
// Every event's row, in the order of the enumeration.
const std::vector<EventCode> &event_codes();
// The event of a row's name ("presence-alarm"); false when no row has it.
bool event_named(std::string_view name, Event *event);

// The data field of an event for the ID "SIA-DCS" or "ADM-CID": "#ACCT|NBA001" or
// "#ACCT|1130 01 001". number is the zone or user (1-999), ignored for events without one;
// group the partition (Contact ID, 1-99).
std::string sia_data(std::string_view account, Event event, int number);
std::string cid_data(std::string_view account, Event event, int number, int group = 1);

// The event of a data field written by sia_data or cid_data, with its number; false when it
// is none of the table's.
bool parse_event(std::string_view id, std::string_view data, Event *event, int *number);

// True for 3-16 hexadecimal digits (the # field), or 1-6 for R and L.
bool valid_account(std::string_view account);
bool valid_receiver(std::string_view field);

}  // namespace dc09
