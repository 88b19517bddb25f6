// SPDX-License-Identifier: MIT
#include "dc09.h"

#include "cli/number.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>

namespace dc09 {

namespace {

// True for empty text as well, so each caller tests the length itself: parse_key() wants 32, 48 or
// 64 digits, valid_account() at least 3, valid_receiver() at least 1, and parse() refuses an empty
// encrypted part first.
bool all_hex(std::string_view s)
{
    for (char c : s) {
        if (cli::hex_digit(c) < 0)
            return false;
    }
    return true;
}

// The number of the n hex digits at the front of s; -1 when they are not hex digits.
long read_hex(std::string_view s, std::size_t n)
{
    uint64_t v = 0;
    // The length is tested first because substr() would quietly hand over fewer than n digits at
    // the end of s.
    if (s.size() < n || !cli::parse_hex(s.substr(0, n), n, uint64_t(0xFFFFFFFF), v))
        return -1;
    return long(v);
}

// Pads with zeros to at least that many digits but does not cut a longer number: decimal(7, 4) is
// "0007", decimal(1234, 3) is "1234". Callers therefore bring the value into range first, since
// the fields of a frame have fixed widths.
std::string decimal(int value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    return buf;
}

// The key's length alone picks the AES variant. The three sizes match the 32, 48 and 64 digits
// parse_key() takes; any other gives null, which aes_cbc() turns into a failure.
const EVP_CIPHER *cipher_for(const Key &key)
{
    switch (key.bytes.size()) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    case 32:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

// Lets unique_ptr free the OpenSSL context on every early return of aes_cbc().
struct CtxFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-CBC with a zero IV and no padding of its own: in is a whole number of blocks.
bool aes_cbc(const Key &key, bool encrypt, const std::string &in, std::string *out)
{
    const EVP_CIPHER *cipher = cipher_for(key);
    if (!cipher || in.empty() || in.size() % 16 != 0)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    const unsigned char iv[16] = {};
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.bytes.data(), iv, encrypt ? 1 : 0) != 1)
        return false;
    // With OpenSSL's padding off, output is as long as input and the final call only finds whole
    // blocks. A wrong key is therefore not noticed here: it yields garbage, which parse() has to
    // catch by the missing '|' or a malformed tail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One block more than the input, the room OpenSSL may ask for; the resize below cuts it to the
    // bytes really written.
    out->assign(in.size() + 16, '\0');
    int n = 0, tail = 0;
    auto *o = reinterpret_cast<unsigned char *>(out->data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char *>(in.data()),
                         int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return false;
    out->resize(std::size_t(n + tail));
    return true;
}

// Random pad characters: letters and digits, never '|', '[' or ']'.
bool random_pad(std::size_t n, std::string *pad)
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[16];
    // build() asks for 0 to 15 characters, so 16 raw bytes are enough. For n = 0 no random bytes
    // are drawn and the pad comes out empty.
    if (n > sizeof raw || (n > 0 && RAND_bytes(raw, int(n)) != 1))
        return false;
    pad->clear();
    for (std::size_t i = 0; i < n; ++i)
        *pad += Alphabet[raw[i] % (sizeof Alphabet - 1)];
    return true;
}

// Unlike all_hex(), false for empty text.
bool digits(std::string_view s)
{
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return !s.empty();
}

// Expects text that digits() has accepted. Callers pass at most four digits, so the sum cannot
// overflow.
int to_int(std::string_view s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// Reads the data field (after its '['), the extended fields and the timestamp of a body.
Error parse_tail(std::string_view tail, Frame *frame)
{
    // The first ']' ends the data, which is why build() refuses data that contains one.
    const std::size_t close = tail.find(']');
    if (close == std::string_view::npos)
        return Error::Field;
    frame->data = std::string(tail.substr(0, close));
    tail.remove_prefix(close + 1);
    while (!tail.empty() && tail.front() == '[') {
        const std::size_t end = tail.find(']');
        if (end == std::string_view::npos)
            return Error::Field;
        // For "[Vabc]" end is 5, and substr(1, 4) gives "Vabc". A '[' inside means the field
        // before it was not closed, and the body is refused.
        const std::string_view field = tail.substr(1, end - 1);
        if (field.find('[') != std::string_view::npos)
            return Error::Field;
        frame->extended.emplace_back(field);
        tail.remove_prefix(end + 1);
    }
    // The timestamp is optional: without one, frame->time keeps the value of a fresh Frame.
    // Whatever is left otherwise must be exactly one timestamp, so stray bytes after the last ']'
    // are reported as a bad timestamp.
    if (tail.empty())
        return Error::None;
    if (!parse_timestamp(tail, &frame->time))
        return Error::Timestamp;
    return Error::None;
}

// The rows are built at the first call and live until the program ends, so references to them may
// be kept. event_code() indexes by the enumeration's value: a new event needs its row at the same
// position, or all later events get the wrong codes.
const std::vector<EventCode> &table()
{
    // Kept in the order of the enumeration; docs/app.md shows the same rows and says why where
    // the standard offers several codes.
    static const std::vector<EventCode> rows = {
        {Event::PresenceAlarm, "presence-alarm", "BA", 1, 130, Number::Zone},
        {Event::PresenceRestore, "presence-restore", "BR", 3, 130, Number::Zone},
        {Event::GasAlarm, "gas-alarm", "GA", 1, 151, Number::Zone},
        {Event::GasRestore, "gas-restore", "GH", 3, 151, Number::Zone},
        {Event::ArmAway, "arm-away", "CL", 3, 401, Number::User},
        {Event::ArmHome, "arm-home", "NL", 3, 441, Number::User},
        {Event::Disarm, "disarm", "OP", 1, 401, Number::User},
        {Event::Duress, "duress", "HA", 1, 121, Number::User},
        {Event::CodeLock, "code-lock", "JA", 1, 461, Number::None},
        {Event::GatewayLost, "gateway-lost", "ET", 1, 333, Number::None},
        {Event::GatewayBack, "gateway-back", "ER", 3, 333, Number::None},
        {Event::SensorMissing, "sensor-missing", "UT", 1, 381, Number::Zone},
        {Event::SensorBack, "sensor-back", "UJ", 3, 381, Number::Zone},
        {Event::UnexpectedRestart, "unexpected-restart", "RR", 1, 305, Number::None},
        {Event::ManualTest, "manual-test", "RX", 1, 601, Number::None},
        {Event::PeriodicTest, "periodic-test", "RP", 1, 602, Number::None},
        {Event::PathFailed, "path-failed", "YC", 1, 350, Number::None},
        {Event::PathRestored, "path-restored", "YK", 3, 350, Number::None},
    };
    return rows;
}

// Fits the number into the three digits both formats write: -5 becomes 0 and 1200 becomes 999.
// Events without a number give 0, whatever the caller passed.
int clamp_number(const EventCode &code, int number)
{
    if (code.number == Number::None)
        return 0;
    return number < 0 ? 0 : number > 999 ? 999 : number;
}

// An answer carries the sequence number, receiver, line and account of the frame it answers.
Frame answer_to(const Frame &to, std::string_view id)
{
    Frame a;
    a.id = id;
    a.sequence = to.sequence;
    a.receiver = to.receiver;
    a.prefix = to.prefix;
    a.account = to.account;
    return a;
}

}  // namespace

// Bitwise CRC-16, lowest bit first, starting from 0: the single byte 0x01 gives 0xC0C1. An empty
// text gives 0. build() and parse() both run it over the body only, from the opening quote to the
// last byte before the CR.
uint16_t crc16(std::string_view bytes)
{
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

bool parse_key(std::string_view text, Key *key, std::string *error)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Line ends are trimmed at the back only, so a key read from a file with a final newline is
    // accepted. Blanks between digits are not removed and fail the next test.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r'))
        text.remove_suffix(1);
    if (!all_hex(text)) {
        *error = "the key is not hexadecimal text";
        return false;
    }
    // Empty text passes all_hex() and is refused here.
    if (text.size() != 32 && text.size() != 48 && text.size() != 64) {
        *error = "the key is not 32, 48 or 64 hexadecimal digits (16, 24 or 32 bytes)";
        return false;
    }
    key->bytes.clear();
    return cli::parse_hex_bytes(text, key->bytes);
}

// Written in UTC, with its leading underscore: 0 gives "_00:00:00,01-01-1970". parse_timestamp()
// reads the same 20 characters back.
std::string timestamp(std::time_t utc)
{
    std::tm tm{};
    gmtime_r(&utc, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "_%H:%M:%S,%m-%d-%Y", &tm);
    return buf;
}

bool parse_timestamp(std::string_view t, std::time_t *utc)
{
    // _HH:MM:SS,MM-DD-YYYY
    if (t.size() != 20 || t[0] != '_' || t[3] != ':' || t[6] != ':' || t[9] != ',' ||
        t[12] != '-' || t[15] != '-')
        return false;
    // The separators are checked above; these are the six numbers between them, in the order hour,
    // minute, second, month, day, year.
    const std::string_view parts[] = {t.substr(1, 2),  t.substr(4, 2),  t.substr(7, 2),
                                      t.substr(10, 2), t.substr(13, 2), t.substr(16, 4)};
    for (std::string_view p : parts) {
        if (!digits(p))
            return false;
    }
    // tm counts months from 0 and years from 1900: "03-15-2024" gives tm_mon 2 and tm_year 124.
    // Second 60 is let through for a leap second, and timegm() carries it into the next minute.
    std::tm tm{};
    tm.tm_hour = to_int(parts[0]);
    tm.tm_min = to_int(parts[1]);
    tm.tm_sec = to_int(parts[2]);
    tm.tm_mon = to_int(parts[3]) - 1;
    tm.tm_mday = to_int(parts[4]);
    tm.tm_year = to_int(parts[5]) - 1900;
    if (tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60 || tm.tm_mon < 0 || tm.tm_mon > 11 ||
        tm.tm_mday < 1 || tm.tm_mday > 31)
        return false;
    *utc = timegm(&tm);
    return true;
}

// Returns the whole frame, LF to CR, or an empty string when a field cannot be written or
// encryption fails; ack(), nak() and duh() pass that empty string on. Whether the frame is
// encrypted depends on the key alone, not on f.encrypted.
std::string build(const Frame &f, const Key &key)
{
    // A quote would end the ID early, and the sequence number has exactly four digits. The '*' of
    // an encrypted frame is added below and does not belong in f.id.
    if (f.id.empty() || f.id.find('"') != std::string::npos || f.sequence < 0 || f.sequence > 9999)
        return {};
    // Receiver and account may be left out, the prefix may not: its L field is written every time.
    if ((!f.receiver.empty() && !valid_receiver(f.receiver)) || !valid_receiver(f.prefix) ||
        (!f.account.empty() && !valid_account(f.account)) || f.data.find(']') != std::string::npos)
        return {};
    // The opening '[' is not part of the tail: it stays readable in the body, while everything
    // from the data to the timestamp is encrypted when there is a key.
    std::string tail = f.data + "]";
    for (const std::string &x : f.extended) {
        if (x.find('[') != std::string::npos || x.find(']') != std::string::npos)
            return {};
        tail += "[" + x + "]";
    }
    // A negative time means no timestamp.
    if (f.time >= 0)
        tail += timestamp(f.time);

    std::string body = "\"";
    if (!key.empty())
        body += "*";
    body += f.id + "\"" + decimal(f.sequence, 4);
    if (!f.receiver.empty())
        body += "R" + f.receiver;
    body += "L" + f.prefix;
    if (!f.account.empty())
        body += "#" + f.account;
    body += "[";
    if (key.empty()) {
        body += tail;
    } else {
        // The pad and its '|' make the encrypted part a whole number of blocks.
        std::string pad;
        // The 1 counts the '|'. An acknowledgement's tail is "]" and 20 characters of timestamp,
        // 21 in all: 22 % 16 is 6, so 10 pad characters make 32 bytes. The outer % 16 turns a pad
        // of 16 into none when the length already fits.
        if (!random_pad((16 - (tail.size() + 1) % 16) % 16, &pad))
            return {};
        std::string cipher;
        if (!aes_cbc(key, true, pad + "|" + tail, &cipher))
            return {};
        body += cli::hex_bytes(reinterpret_cast<const uint8_t *>(cipher.data()), cipher.size());
    }
    // The length is written as a fixed 0 and three hex digits, so 0xFFF (4095) bytes is the most
    // it can state. The test comes after encryption, which doubles the size by writing each byte
    // as two digits.
    if (body.size() > 0xFFF)
        return {};
    return "\n" + cli::hex_number(crc16(body), 4) + "0" + cli::hex_number(body.size(), 3) + body +
           "\r";
}

// The texts are literals, so the pointer stays valid. The last return is for a value outside the
// enumeration.
const char *error_text(Error error)
{
    switch (error) {
    case Error::None:
        return "no error";
    case Error::Framing:
        return "not a frame";
    case Error::Crc:
        return "wrong CRC";
    case Error::Length:
        return "wrong length";
    case Error::Id:
        return "unknown ID";
    case Error::Sequence:
        return "bad sequence number";
    case Error::Field:
        return "bad field";
    case Error::NoKey:
        return "encrypted, and no key";
    case Error::Decrypt:
        return "cannot be decrypted";
    case Error::Timestamp:
        return "bad timestamp";
    }
    return "unknown error";
}

// Checks from the outside in: framing, length, CRC, then the fields from left to right. On an
// error *frame holds what was read up to there, so after NoKey or Decrypt the ID, sequence number,
// receiver, prefix and account are already filled in.
Error parse(std::string_view bytes, const Key &key, Frame *frame)
{
    *frame = Frame{};
    // Ten bytes is LF, four CRC digits, four length digits and CR around an empty body; the fixed
    // offsets below rely on it.
    if (bytes.size() < 10 || bytes.front() != '\n' || bytes.back() != '\r')
        return Error::Framing;
    const long crc = read_hex(bytes.substr(1), 4);
    const long length = read_hex(bytes.substr(5), 4);
    if (crc < 0)
        return Error::Crc;
    if (length < 0)
        return Error::Length;
    std::string_view body = bytes.substr(9, bytes.size() - 10);
    if (std::size_t(length) != body.size())
        return Error::Length;
    if (crc16(body) != crc)
        return Error::Crc;

    if (body.size() < 2 || body.front() != '"')
        return Error::Id;
    const std::size_t idEnd = body.find('"', 1);
    if (idEnd == std::string_view::npos)
        return Error::Id;
    std::string_view id = body.substr(1, idEnd - 1);
    // The star only marks encryption and is taken off, so callers compare the same ID for plain
    // and encrypted frames.
    if (!id.empty() && id.front() == '*') {
        frame->encrypted = true;
        id.remove_prefix(1);
    }
    if (id.empty())
        return Error::Id;
    frame->id = std::string(id);
    body.remove_prefix(idEnd + 1);

    if (body.size() < 4 || !digits(body.substr(0, 4)))
        return Error::Sequence;
    frame->sequence = to_int(body.substr(0, 4));
    body.remove_prefix(4);

    // R, L and # fields (and any other letter with hex digits, skipped) up to the data's '['.
    frame->prefix.clear();
    while (!body.empty() && body.front() != '[') {
        const char letter = body.front();
        // The value runs to the first character that is no hex digit: "R1L0#1234[" is read as R
        // with 1, L with 0, # with 1234. If a field comes twice, the later one counts.
        std::size_t n = 1;
        while (n < body.size() && cli::hex_digit(body[n]) >= 0)
            ++n;
        const std::string_view value = body.substr(1, n - 1);
        if (letter == 'R' && valid_receiver(value))
            frame->receiver = std::string(value);
        else if (letter == 'L' && valid_receiver(value))
            frame->prefix = std::string(value);
        else if (letter == '#' && valid_account(value))
            frame->account = std::string(value);
        else if (!(letter >= 'A' && letter <= 'Z') || value.empty())
            return Error::Field;
        body.remove_prefix(n);
    }
    // A frame without an L field gets prefix "0", which build() accepts, so an answer made from
    // this frame can still be written.
    if (frame->prefix.empty())
        frame->prefix = "0";
    if (body.empty())
        return Error::Field;
    body.remove_prefix(1);

    if (!frame->encrypted)
        return parse_tail(body, frame);
    if (key.empty())
        return Error::NoKey;
    // Two digits per byte and 16 bytes per block: each block takes 32 digits.
    if (body.empty() || body.size() % 32 != 0 || !all_hex(body))
        return Error::Decrypt;
    std::vector<uint8_t> cipherBytes;
    if (!cli::parse_hex_bytes(body, cipherBytes))
        return Error::Decrypt;
    const std::string cipher(cipherBytes.begin(), cipherBytes.end());
    std::string plain;
    if (!aes_cbc(key, false, cipher, &plain))
        return Error::Decrypt;
    // Some receivers let their cipher add PKCS#7 padding behind the timestamp as well: a whole
    // frame ends with a digit of its timestamp or a ']', never with bytes 1 to 16.
    const unsigned char last = static_cast<unsigned char>(plain.back());
    // All the padding bytes must agree: a plain text ending in four bytes of value 4 loses those
    // four. The size test keeps at least one byte.
    if (last >= 1 && last <= 16 && plain.size() > last &&
        plain.find_first_not_of(char(last), plain.size() - last) == std::string::npos)
        plain.resize(plain.size() - last);
    // The pad holds no '|', so the first one ends it, even though the data has a '|' of its own
    // after the account.
    const std::size_t bar = plain.find('|');
    if (bar == std::string::npos)
        return Error::Decrypt;
    return parse_tail(std::string_view(plain).substr(bar + 1), frame);
}

// Bytes may arrive in pieces of any size: an unfinished frame waits in partial for the next call.
// With "xx", LF, "abc", CR the two x are counted as dropped and one frame, LF and CR included,
// goes to ready. The contents are not checked here; that is left to parse().
void FrameReader::feed(std::string_view bytes)
{
    for (char c : bytes) {
        if (c == '\n') {
            // A new frame begins; what came before without its CR is dropped.
            if (inFrame)
                droppedBytes += partial.size();
            partial.assign(1, '\n');
            inFrame = true;
            overlong = false;
            continue;
        }
        if (!inFrame) {
            ++droppedBytes;
            continue;
        }
        if (overlong) {
            ++droppedBytes;
        } else if (partial.size() >= kMaxFrame) {
            // Counts the bytes held so far and this one. The rest of the overlong frame is counted
            // byte by byte above, until a CR ends it or an LF starts a new one.
            droppedBytes += partial.size() + 1;
            partial.clear();
            overlong = true;
        } else {
            partial += c;
        }
        if (c == '\r') {
            if (!overlong)
                ready.push_back(std::move(partial));
            // After the move the string's content is unspecified; clearing it makes it usable
            // again.
            partial.clear();
            inFrame = false;
        }
    }
}

bool FrameReader::pop(std::string *frame)
{
    // Frames are taken in order by moving readyHead; the used slots are released only when a call
    // finds nothing left. Callers should therefore pop until this returns false.
    if (readyHead >= ready.size()) {
        ready.clear();
        readyHead = 0;
        return false;
    }
    *frame = std::move(ready[readyHead++]);
    return true;
}

// Forgets the unfinished frame and those not yet popped, but leaves the count of dropped bytes as
// it is.
void FrameReader::clear()
{
    partial.clear();
    inFrame = overlong = false;
    ready.clear();
    readyHead = 0;
}

// *answer is complete only when None is returned: a NAK without a time has already set the kind.
// The sequence number and account are passed on as read, without comparing them to a frame that
// was sent.
Error parse_answer(std::string_view bytes, const Key &key, Answer *answer)
{
    Frame f;
    const Error e = parse(bytes, key, &f);
    if (e != Error::None)
        return e;
    if (f.id == kAck)
        answer->kind = Answer::Ack;
    else if (f.id == kNak)
        answer->kind = Answer::Nak;
    else if (f.id == kDuh)
        answer->kind = Answer::Duh;
    else
        return Error::Id;
    // The time is what a NAK brings back, so one without it is an error; for the other kinds it
    // may be missing.
    if (answer->kind == Answer::Nak && f.time < 0)
        return Error::Timestamp;
    answer->sequence = f.sequence;
    answer->account = f.account;
    answer->time = f.time;
    return Error::None;
}

std::string ack(const Frame &to, std::time_t now, const Key &key)
{
    Frame a = answer_to(to, kAck);
    a.time = now;
    return build(a, key);
}

// Unlike ack() and duh() it copies nothing from the refused frame: sequence 0, receiver "0" and no
// account. A negative centreTime would leave the timestamp out, and parse_answer() would then
// reject the frame.
std::string nak(std::time_t centreTime, const Key &key)
{
    Frame n;
    n.id = kNak;
    n.sequence = 0;
    n.receiver = "0";
    n.time = centreTime;
    return build(n, key);
}

std::string duh(const Frame &to, const Key &key)
{
    return build(answer_to(to, kDuh), key);
}

const EventCode &event_code(Event event)
{
    return table()[std::size_t(event)];
}

const std::vector<EventCode> &event_codes()
{
    return table();
}

bool event_named(std::string_view name, Event *event)
{
    for (const EventCode &code : table()) {
        if (name == code.name) {
            *event = code.event;
            return true;
        }
    }
    return false;
}

// A gas alarm in zone 5 of account 1234 gives "#1234|NGA005"; an event without a number ends after
// its code, as in "#1234|NET". The account is not checked here.
std::string sia_data(std::string_view account, Event event, int number)
{
    const EventCode &code = event_code(event);
    std::string out = "#" + std::string(account) + "|N" + code.sia;
    if (code.number != Number::None)
        out += decimal(clamp_number(code, number), 3);
    return out;
}

// The same gas alarm in group 1 gives "#1234|1151 01 005". The number's place is fixed in this
// format, so an event without one writes 000.
std::string cid_data(std::string_view account, Event event, int number, int group)
{
    const EventCode &code = event_code(event);
    const int g = group < 0 ? 0 : group > 99 ? 99 : group;
    return "#" + std::string(account) + "|" + decimal(code.cidQualifier, 1) +
           decimal(code.cidCode, 3) + " " + decimal(g, 2) + " " +
           decimal(clamp_number(code, number), 3);
}

// The reverse of sia_data() and cid_data(), chosen by the frame's ID; any other ID gives false.
// The outputs are written only on a match. The account before the '|' is not looked at and the
// group is not returned.
bool parse_event(std::string_view id, std::string_view data, Event *event, int *number)
{
    const std::size_t bar = data.find('|');
    if (bar == std::string_view::npos)
        return false;
    const std::string_view e = data.substr(bar + 1);
    for (const EventCode &code : table()) {
        if (id == kSiaDcs) {
            if (e.size() < 3 || e[0] != 'N' || e.substr(1, 2) != code.sia)
                continue;
            const std::string_view n = e.substr(3);
            // The number must be there exactly when the event has one: "NBA" without digits and
            // "NET001" are both refused.
            if (code.number == Number::None ? !n.empty() : (n.size() != 3 || !digits(n)))
                continue;
            *event = code.event;
            *number = n.empty() ? 0 : to_int(n);
            return true;
        }
        if (id == kContactId) {
            // QEEE GG CCC
            if (e.size() != 11 || e[4] != ' ' || e[7] != ' ' || !digits(e.substr(0, 4)) ||
                !digits(e.substr(5, 2)) || !digits(e.substr(8, 3)))
                return false;
            // An alarm and its restore share a code and differ in the qualifier, so both must
            // match: 1401 is a disarm, 3401 an arming.
            if (to_int(e.substr(0, 1)) != code.cidQualifier ||
                to_int(e.substr(1, 3)) != code.cidCode)
                continue;
            *event = code.event;
            *number = to_int(e.substr(8, 3));
            return true;
        }
    }
    return false;
}

bool valid_account(std::string_view account)
{
    return account.size() >= 3 && account.size() <= 16 && all_hex(account);
}

// Used for both the R and the L field: one to six hex digits.
bool valid_receiver(std::string_view field)
{
    return !field.empty() && field.size() <= 6 && all_hex(field);
}

}  // namespace dc09
