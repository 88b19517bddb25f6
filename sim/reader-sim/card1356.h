// SPDX-License-Identifier: MIT
// The 13.56 MHz card reader/writer as the simulator plays it: cards in its
// field (serial numbers, 64 blocks of 16 bytes, a 6-byte key per block, value
// blocks), the reader's transfer buffer, LEDs and antenna. Fed the bytes the host
// writes, it returns the reply bytes; it does no I/O of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"

namespace reader_sim {

// Status bytes the simulated reader answers with (0 is success).
enum Card1356Status : uint8_t {
    kStatusOk = 0x00,
    kStatusNoCard = 0x01,  // no card answers (or none selected)
    kStatusAuthFailed = 0x02,  // wrong key for the block
    kStatusNotAuthenticated = 0x03,  // block's sector not authenticated
    kStatusNotValueBlock = 0x04,  // the block does not hold a value
    kStatusValueOverflow = 0x05,  // increment/decrement out of range
    kStatusReadOnly = 0x06,  // block 0 (manufacturer block)
    kStatusBadCommand = 0x10,  // unknown code or wrong parameter count
};

struct Card1356 {
    static constexpr int kBlocks = 64;
    std::array<uint8_t, 4> serial{};
    std::array<std::array<uint8_t, 16>, kBlocks> blocks{};
    std::array<std::array<uint8_t, 6>, kBlocks> keys{};
    enum class State {
        idle,
        ready,
        active,
        halted
    } state = State::idle;

    // A card with this serial number, every key FF FF FF FF FF FF, block 0
    // holding the serial number, the other blocks zero.
    static Card1356 with_serial(const std::array<uint8_t, 4> &serial);
    // Writes a value block: value (4 bytes as stored, little-endian), its
    // complement, the value again, and the block address.
    void set_value(int block, int32_t value);
};

class Card1356Reader : public Device
{
public:
    enum class Fault {
        none,
        silent,
        corrupt
    };

    Card1356Reader();

    // Cards in the field (the first answers the anti-collision).
    void add_card(const Card1356 &card);
    void clear_cards();
    // The next `count` replies (-1: every one) are left out (silent) or sent with
    // one byte changed so the checksum does not match (corrupt).
    void set_fault(Fault fault, int count = -1);

    // Feeds bytes from the host; returns the reply bytes to send back.
    Bytes feed(const uint8_t *data, std::size_t len);

    // Applies one setting ("card", "key", "block", "value", "silent", "corrupt",
    // "normal", "empty"; see docs/tagreader.md). false with *error set when the
    // setting or its value is not understood.
    bool configure(const std::string &name, const std::string &value, std::string *error);

    // Applies setting lines ("NAME [VALUE]") at start. Without a "card" or
    // "empty" line the reader first gets one card, 12345678.
    bool apply_settings(const std::vector<std::string> &lines, std::string *error);

    // Device: the host's bytes in, replies out; text commands "NAME [VALUE]"
    // as configure() takes them, and "cards" to list the cards.
    void on_input(const uint8_t *data, size_t len, Bytes &out) override;
    bool on_command(const std::string &line, std::string &reply) override;

    // For tests and the tool's checks.
    Card1356 card(std::size_t index) const;
    std::size_t card_count() const;
    std::vector<uint8_t> commands() const;  // command codes seen, in order
    Bytes received() const;  // every byte the host wrote
    void clear_log();  // forgets commands and received bytes
    std::size_t bad_frames() const;  // frames with a wrong checksum or length
    uint8_t leds() const;
    uint8_t antenna() const;

    // Builds the line frame of a reply (for tests of the host side).
    static Bytes reply_frame(uint8_t code, uint8_t status, const Bytes &data);
    static Bytes build_reply(uint8_t code, uint8_t status, const Bytes &data, bool corrupt);

private:
    Bytes handle(const Bytes &content);  // content without checksum
    uint8_t execute(uint8_t code, const uint8_t *p, std::size_t n, Bytes *data);
    Card1356 *selected();
    bool authenticated(int block) const;

    mutable std::mutex mu_;
    std::vector<Card1356> cards_;
    int selected_ = -1;
    int auth_sector_ = -1;
    bool buffer_valid_ = false;
    std::array<uint8_t, 4> buffer_{};
    uint8_t leds_ = 0;
    uint8_t antenna_ = 1;
    Fault fault_ = Fault::none;
    int fault_count_ = 0;
    std::vector<uint8_t> commands_;
    Bytes received_;
    std::size_t bad_frames_ = 0;
    // Receive state of the command frame.
    bool started_ = false;
    bool escaped_ = false;
    Bytes frame_;
};

}  // namespace reader_sim
