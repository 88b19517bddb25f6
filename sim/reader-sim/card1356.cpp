// SPDX-License-Identifier: MIT
#include "card1356.h"

#include "cli/number.h"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace reader_sim {

namespace {

// Decodes the host's framed commands, runs them on cards held in memory and encodes the replies.
// Bytes enter through on_input() and feed(), which unstuffs them into frame_; handle() checks a
// finished frame, execute() acts on it and build_reply() frames the answer. Block commands need a
// request, a select and an authentication first, because each step relies on the card state,
// selected_ and auth_sector_ left by the one before. Text settings reach the same cards through
// on_command() and configure(). The mutex mu_ guards this shared state, and the private helpers
// expect their caller to hold it.
constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEnd = 0x03;
constexpr uint8_t kEscape = 0x10;
// Counts unstuffed bytes between start and end, so escapes do not use up the limit. The longest
// command execute() accepts has 17 parameters and makes a frame of 22 bytes.
constexpr std::size_t kMaxFrame = 64;

bool special(uint8_t b)
{
    return b == kStart || b == kEnd || b == kEscape;
}

// Puts kEscape in front of a byte that would otherwise read as framing: 03 goes out as 10 03, and
// 10 itself as 10 10.
void put_stuffed(Bytes &out, uint8_t b)
{
    if (special(b))
        out.push_back(kEscape);
    out.push_back(b);
}

// Exactly len bytes of hex digits.
bool parse_hex(const std::string &text, std::size_t len, uint8_t *out)
{
    // Decoding goes to a temporary first, so a failed parse leaves out untouched. configure()
    // relies on this when it passes a card's live key or block.
    Bytes bytes;
    if (text.size() != 2 * len || !cli::parse_hex_bytes(text, bytes))
        return false;
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

// "BLOCK:REST" into a block number and the rest.
bool split_block(const std::string &value, int *block, std::string *rest)
{
    // The first colon ends the block number, and the upper bound kBlocks - 1 lets the result serve
    // as an array index. Neither output is written on failure.
    const auto colon = value.find(':');
    long b = 0;
    if (colon == std::string::npos ||
        !cli::parse_number(value.substr(0, colon), 0, Card1356::kBlocks - 1, b))
        return false;
    *block = static_cast<int>(b);
    *rest = value.substr(colon + 1);
    return true;
}

// The loop starts at the highest byte because the value is stored little-endian: 2C 01 00 00 gives
// 0x12C, which is 300. Shifting is done unsigned and the sign appears in the final cast, so FE FF
// FF FF gives -2.
int32_t value_of(const std::array<uint8_t, 16> &b)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[static_cast<std::size_t>(i)];
    return static_cast<int32_t>(v);
}

// A value block: value, complement, value, then address, ~address, address, ~address.
bool is_value_block(const std::array<uint8_t, 16> &b)
{
    // The cast after ~ is needed because the operand is promoted to int: ~0x2C is 0xFFFFFFD3,
    // which would not equal the stored D3. A zeroed block fails here, since the complement of 00
    // is FF, so an untouched block of a new card does not count as holding 0.
    for (int i = 0; i < 4; ++i) {
        if (b[i] != b[i + 8] || static_cast<uint8_t>(~b[i]) != b[i + 4])
            return false;
    }
    // The address bytes must agree among themselves; they are not compared with the number of the
    // block they sit in.
    return b[12] == b[14] && b[13] == b[15] && static_cast<uint8_t>(~b[12]) == b[13];
}

}  // namespace

Card1356 Card1356::with_serial(const std::array<uint8_t, 4> &serial)
{
    Card1356 c;
    c.serial = serial;
    for (auto &k : c.keys)
        k.fill(0xFF);
    for (std::size_t i = 0; i < 4; ++i)
        c.blocks[0][i] = serial[i];
    // Byte 4 is the XOR of the serial number's bytes: 08 for 12 34 56 78.
    c.blocks[0][4] = static_cast<uint8_t>(serial[0] ^ serial[1] ^ serial[2] ^ serial[3]);
    return c;
}

// The caller must have checked block against kBlocks, since it is used as an index unchecked.
// Storing 300 in block 5 gives 2C 01 00 00, D3 FE FF FF, 2C 01 00 00, 05 FA 05 FA, the layout
// is_value_block() accepts.
void Card1356::set_value(int block, int32_t value)
{
    auto &b = blocks[static_cast<std::size_t>(block)];
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<uint8_t>(v >> (8 * i));
        b[i] = byte;
        b[i + 4] = static_cast<uint8_t>(~byte);
        b[i + 8] = byte;
    }
    b[12] = b[14] = static_cast<uint8_t>(block);
    b[13] = b[15] = static_cast<uint8_t>(~block);
}

Card1356Reader::Card1356Reader() = default;

// Appending keeps the indexes of the cards already present, and with them selected_, valid.
void Card1356Reader::add_card(const Card1356 &card)
{
    std::lock_guard<std::mutex> lock(mu_);
    cards_.push_back(card);
}

void Card1356Reader::clear_cards()
{
    std::lock_guard<std::mutex> lock(mu_);
    cards_.clear();
    // An index left from the old list could match a card added later, so selection and
    // authentication go with the cards.
    selected_ = -1;
    auth_sector_ = -1;
}

// A new call replaces the fault in force. handle() counts down only positive values, so -1 lasts
// until the next call, while 0 switches the fault off.
void Card1356Reader::set_fault(Fault fault, int count)
{
    std::lock_guard<std::mutex> lock(mu_);
    fault_ = fault;
    fault_count_ = count;
}

// Returns a copy, which the caller can read after the lock is released. An index past the end
// throws std::out_of_range.
Card1356 Card1356Reader::card(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(mu_);
    return cards_.at(index);
}

std::size_t Card1356Reader::card_count() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return cards_.size();
}

std::vector<uint8_t> Card1356Reader::commands() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return commands_;
}

Bytes Card1356Reader::received() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

void Card1356Reader::clear_log()
{
    std::lock_guard<std::mutex> lock(mu_);
    commands_.clear();
    received_.clear();
}

std::size_t Card1356Reader::bad_frames() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return bad_frames_;
}

uint8_t Card1356Reader::leds() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return leds_;
}

uint8_t Card1356Reader::antenna() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return antenna_;
}

Bytes Card1356Reader::reply_frame(uint8_t code, uint8_t status, const Bytes &data)
{
    return build_reply(code, status, data, false);
}

Bytes Card1356Reader::build_reply(uint8_t code, uint8_t status, const Bytes &data, bool corrupt)
{
    // The length byte counts itself, code, status, data and checksum, hence data.size() + 4.
    // Serial number 12 34 56 78 in answer to code 47 gives 00 00 08 47 00 12 34 56 78 and the
    // checksum 63, the sum 0x163 cut to eight bits.
    Bytes content = {0x00, 0x00, static_cast<uint8_t>(data.size() + 4), code, status};
    content.insert(content.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : content)
        sum = static_cast<uint8_t>(sum + b);
    // A corrupted reply: one bit of its last data byte (or of the status when it
    // carries no data) changed on the line, the checksum as the reader sent it.
    if (corrupt)
        content.back() = static_cast<uint8_t>(content.back() ^ 0x01);
    Bytes out = {kStart};
    for (uint8_t b : content)
        put_stuffed(out, b);
    // The checksum covers unstuffed bytes but is itself stuffed, because it can equal a framing
    // byte. The closing kEnd goes out bare, or the host could not tell it from data.
    put_stuffed(out, sum);
    out.push_back(kEnd);
    return out;
}

// started_, escaped_ and frame_ outlive the call, so a frame may arrive split at any byte, even
// between an escape and the byte it protects. One call may also complete several frames, whose
// replies are joined in order.
Bytes Card1356Reader::feed(const uint8_t *data, std::size_t len)
{
    std::lock_guard<std::mutex> lock(mu_);
    received_.insert(received_.end(), data, data + len);
    Bytes out;
    for (std::size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        // An unescaped start begins afresh even in the middle of a frame and drops what was
        // gathered, which brings the reader back in step after a cut-off command.
        if (!escaped_ && b == kStart) {
            started_ = true;
            frame_.clear();
        } else if (!escaped_ && b == kEnd) {
            if (!started_)
                continue;
            started_ = false;
            const Bytes reply = handle(frame_);
            out.insert(out.end(), reply.begin(), reply.end());
        } else if (!escaped_ && b == kEscape) {
            // Escapes are followed outside a frame too, so an escaped 02 among skipped bytes does
            // not open one.
            escaped_ = true;
        } else {
            escaped_ = false;
            if (!started_)
                continue;
            if (frame_.size() >= kMaxFrame) {
                // The rest of an overlong frame is skipped until the next start, so it counts once
                // in bad_frames_.
                started_ = false;
                ++bad_frames_;
                continue;
            }
            frame_.push_back(b);
        }
    }
    return out;
}

// frame: 00 00 L code params... checksum, unstuffed.
Bytes Card1356Reader::handle(const Bytes &frame)
{
    // Two zero bytes, length, code and checksum are the least a command can have. Testing this
    // first keeps the fixed indexes and the size() - 5 below in range.
    if (frame.size() < 5) {
        ++bad_frames_;
        return {};
    }
    uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    // The length leaves out the two leading bytes: a halt command is 00 00 03 29 2C, five bytes
    // with length 3 and sum 2C. A bad frame gets no reply, is not logged in commands_ and uses up
    // no fault count.
    if (sum != frame.back() || frame[2] != frame.size() - 2) {
        ++bad_frames_;
        return {};
    }
    const uint8_t code = frame[3];
    commands_.push_back(code);
    Bytes data;
    const uint8_t status = execute(code, frame.data() + 4, frame.size() - 5, &data);
    if (status != kStatusOk)
        data.clear();

    // Faults come in after execute(), so a silenced command has still changed the cards: the host
    // loses the answer, not the effect.
    const Fault fault = fault_count_ != 0 ? fault_ : Fault::none;
    if (fault_count_ > 0)
        --fault_count_;
    if (fault == Fault::silent)
        return {};
    return build_reply(code, status, data, fault == Fault::corrupt);
}

// The pointer leads into cards_, so it must not be kept once the lock is released: adding a card
// may move the vector's storage.
Card1356 *Card1356Reader::selected()
{
    if (selected_ < 0 || static_cast<std::size_t>(selected_) >= cards_.size())
        return nullptr;
    Card1356 *c = &cards_[static_cast<std::size_t>(selected_)];
    return c->state == Card1356::State::active ? c : nullptr;
}

// Four consecutive blocks share a sector. Authenticating block 5 opens sector 1, which covers
// blocks 4 to 7.
bool Card1356Reader::authenticated(int block) const
{
    return auth_sector_ >= 0 && auth_sector_ == block / 4;
}

// Each command checks n before it reads p, because handle() accepts a frame without parameters.
// Reader and card selection commands return early; what remains is treated as a block command and
// goes through one common set of checks.
uint8_t Card1356Reader::execute(uint8_t code, const uint8_t *p, std::size_t n, Bytes *data)
{
    auto want = [&](std::size_t count) { return n == count; };
    switch (code) {
    case 0x46: {  // request: 0x26 idle cards, 0x52 halted ones too
        if (!want(1))
            return kStatusBadCommand;
        bool found = false;
        if (antenna_ != 0) {
            // The loop does not stop at the first match, since several cards can be ready at once
            // and are then picked out by serial number.
            for (auto &c : cards_) {
                // A new request starts over: a selected card answers it like an idle one.
                const bool wakes = c.state != Card1356::State::halted || p[0] == 0x52;
                if (wakes) {
                    c.state = Card1356::State::ready;
                    found = true;
                }
            }
        }
        if (!found)
            return kStatusNoCard;
        selected_ = -1;
        auth_sector_ = -1;
        *data = {0x04, 0x00};
        return kStatusOk;
    }
    case 0x47:  // anti-collision: the first ready card gives its serial number
        if (!want(1))
            return kStatusBadCommand;
        // With cards A and B both ready this gives A. Once A is selected it is active and no
        // longer ready, so the next anti-collision gives B.
        for (auto &c : cards_) {
            if (c.state == Card1356::State::ready) {
                data->assign(c.serial.begin(), c.serial.end());
                return kStatusOk;
            }
        }
        return kStatusNoCard;
    case 0x48:  // select by serial number
        if (!want(4))
            return kStatusBadCommand;
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            auto &c = cards_[i];
            if (c.state == Card1356::State::ready && std::memcmp(c.serial.data(), p, 4) == 0) {
                c.state = Card1356::State::active;
                selected_ = static_cast<int>(i);
                // Authentication belongs to the card it was made with, so a new selection closes
                // the sector.
                auth_sector_ = -1;
                *data = {0x08};
                return kStatusOk;
            }
        }
        return kStatusNoCard;
    case 0x4A: {  // authenticate: key selector, block, key
        if (!want(8))
            return kStatusBadCommand;
        Card1356 *c = selected();
        if (c == nullptr)
            return kStatusNoCard;
        const int block = p[1];
        if (block >= Card1356::kBlocks)
            return kStatusBadCommand;
        // Cleared before the comparison so that a wrong key also ends access to a sector opened
        // earlier.
        auth_sector_ = -1;
        if (std::memcmp(c->keys[static_cast<std::size_t>(block)].data(), p + 2, 6) != 0) {
            // A card that fails authentication drops out until the next request.
            c->state = Card1356::State::idle;
            selected_ = -1;
            return kStatusAuthFailed;
        }
        auth_sector_ = block / 4;
        return kStatusOk;
    }
    default:
        break;
    }

    if (code == 0x29) {  // halt
        if (n != 0)
            return kStatusBadCommand;
        Card1356 *c = selected();
        if (c == nullptr)
            return kStatusNoCard;
        // A halted card ignores request 0x26 and comes back with 0x52, unlike one that failed
        // authentication.
        c->state = Card1356::State::halted;
        selected_ = -1;
        auth_sector_ = -1;
        return kStatusOk;
    }
    if (code == 0x05 || code == 0x6A) {  // antenna, LEDs
        if (!want(1))
            return kStatusBadCommand;
        (code == 0x05 ? antenna_ : leds_) = p[0];
        return kStatusOk;
    }

    // Block commands: block number first.
    std::size_t params = 0;
    // The counts include the block number: 1 for it alone, 17 with 16 data bytes, 5 with a 32-bit
    // value. An unknown code ends here, before a card is looked for.
    switch (code) {
    case 0x4B:
    case 0x4E:
    case 0x51:
    case 0x52:
        params = 1;
        break;
    case 0x4C:
        params = 17;
        break;
    case 0x4D:
    case 0x4F:
    case 0x50:
        params = 5;
        break;
    default:
        return kStatusBadCommand;
    }
    if (!want(params))
        return kStatusBadCommand;
    Card1356 *c = selected();
    if (c == nullptr)
        return kStatusNoCard;
    const int block = p[0];
    if (block >= Card1356::kBlocks)
        return kStatusBadCommand;
    if (!authenticated(block))
        return kStatusNotAuthenticated;
    auto &bytes = c->blocks[static_cast<std::size_t>(block)];
    int32_t given = 0;
    // The top byte is shifted as unsigned because 0x80 or more, moved up by 24 bits, would not fit
    // a signed int.
    if (params == 5)
        given = static_cast<int32_t>(p[1] | (p[2] << 8) | (p[3] << 16) |
                                     (static_cast<uint32_t>(p[4]) << 24));

    switch (code) {
    case 0x4B:
        data->assign(bytes.begin(), bytes.end());
        return kStatusOk;
    case 0x4C:
        if (block == 0)
            return kStatusReadOnly;
        std::memcpy(bytes.data(), p + 1, 16);
        return kStatusOk;
    case 0x4D:
        if (block == 0)
            return kStatusReadOnly;
        c->set_value(block, given);
        return kStatusOk;
    case 0x4E:
        if (!is_value_block(bytes))
            return kStatusNotValueBlock;
        data->assign(bytes.begin(), bytes.begin() + 4);
        return kStatusOk;
    case 0x4F:
    case 0x50: {
        if (!is_value_block(bytes))
            return kStatusNotValueBlock;
        // Working in 64 bits lets the result be compared with the 32-bit limits: 2147483647 plus 1
        // is refused and the block stays as it was. A negative operand reverses the direction.
        const int64_t now = value_of(bytes);
        const int64_t next = code == 0x50 ? now + given : now - given;
        if (next > std::numeric_limits<int32_t>::max() ||
            next < std::numeric_limits<int32_t>::min())
            return kStatusValueOverflow;
        c->set_value(block, static_cast<int32_t>(next));
        return kStatusOk;
    }
    case 0x51:
        if (!is_value_block(bytes))
            return kStatusNotValueBlock;
        // The buffer belongs to the reader and holds just the four value bytes. Code 0x52 rebuilds
        // complement and address through set_value(), so a value copied from block 5 to block 6
        // carries address 6.
        std::memcpy(buffer_.data(), bytes.data(), 4);
        buffer_valid_ = true;
        return kStatusOk;
    case 0x52:
        if (!buffer_valid_)
            return kStatusNotValueBlock;
        if (block == 0)
            return kStatusReadOnly;
        c->set_value(block, value_of({buffer_[0], buffer_[1], buffer_[2], buffer_[3]}));
        return kStatusOk;
    default:
        return kStatusBadCommand;
    }
}

bool Card1356Reader::configure(const std::string &name, const std::string &value,
                               std::string *error)
{
    auto fail = [&](const std::string &why) {
        *error = name + " " + value + ": " + why;
        return false;
    };
    // Settings that use add_card(), clear_cards() or set_fault() are handled before the lock below
    // is taken. Those methods lock mu_ themselves, and a std::mutex cannot be locked twice by one
    // thread.
    if (name == "card") {
        std::array<uint8_t, 4> serial{};
        if (!parse_hex(value, 4, serial.data()))
            return fail("expected 8 hexadecimal digits");
        add_card(Card1356::with_serial(serial));
        return true;
    }
    if (name == "empty" && value.empty()) {
        clear_cards();
        return true;
    }
    if (name == "normal" && value.empty()) {
        set_fault(Fault::none, 0);
        return true;
    }
    if (name == "silent" || name == "corrupt") {
        long count = -1;
        if (!value.empty() && !cli::parse_number(value, 0, cli::kMaxRepeat, count))
            return fail("expected a count");
        set_fault(name == "silent" ? Fault::silent : Fault::corrupt, static_cast<int>(count));
        return true;
    }
    if (name != "key" && name != "block" && name != "value") {
        *error = name + ": unknown option";
        return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (cards_.empty())
        return fail("add a card first");
    // The remaining settings change the card added last, so their place among the card settings
    // matters.
    Card1356 &c = cards_.back();
    int block = 0;
    std::string rest;
    if (!split_block(value, &block, &rest))
        return fail("expected BLOCK:...");
    const auto b = static_cast<std::size_t>(block);
    if (name == "key") {
        if (!parse_hex(rest, 6, c.keys[b].data()))
            return fail("expected 12 hexadecimal digits");
    } else if (name == "block") {
        if (!parse_hex(rest, 16, c.blocks[b].data()))
            return fail("expected 32 hexadecimal digits");
    } else {
        long v = 0;
        if (!cli::parse_number(rest, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max(), v))
            return fail("expected a 32-bit number");
        c.set_value(block, static_cast<int32_t>(v));
    }
    return true;
}

bool Card1356Reader::apply_settings(const std::vector<std::string> &lines, std::string *error)
{
    bool named = false;
    for (const std::string &line : lines) {
        // rfind() with position 0 is a prefix test. The scan precedes the loop that applies the
        // lines because the default card must already exist when a key, block or value line comes
        // first.
        if (line == "empty" || line.rfind("card ", 0) == 0)
            named = true;
    }
    if (!named)
        add_card(Card1356::with_serial({0x12, 0x34, 0x56, 0x78}));
    for (const std::string &line : lines) {
        std::string reply;
        if (!on_command(line, reply)) {
            *error = "unknown card setting: " + line;
            return false;
        }
        if (!reply.empty()) {
            *error = reply;
            return false;
        }
    }
    return true;
}

void Card1356Reader::on_input(const uint8_t *data, size_t len, Bytes &out)
{
    const Bytes reply = feed(data, len);
    out.insert(out.end(), reply.begin(), reply.end());
}

bool Card1356Reader::on_command(const std::string &line, std::string &reply)
{
    const auto space = line.find(' ');
    const std::string name = line.substr(0, space);
    std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    if (name == "cards") {
        std::lock_guard<std::mutex> lock(mu_);
        // The order must follow Card1356::State, whose value is the index.
        static const char *const kStates[] = {"idle", "ready", "active", "halted"};
        for (const Card1356 &c : cards_) {
            char text[40];
            std::snprintf(text, sizeof text, "%s%02X%02X%02X%02X %s", reply.empty() ? "" : "\n",
                          c.serial[0], c.serial[1], c.serial[2], c.serial[3],
                          kStates[static_cast<int>(c.state)]);
            reply += text;
        }
        if (cards_.empty())
            reply = "no card";
        return true;
    }
    std::string error;
    if (!configure(name, value, &error)) {
        // An unknown name becomes false, while a bad value becomes true with the reason in reply,
        // so the caller can tell the two apart.
        if (error.find("unknown option") != std::string::npos)
            return false;
        reply = error;
    }
    return true;
}

}  // namespace reader_sim
