// SPDX-License-Identifier: MIT
// Gateway wire protocol: message types, the message decoder (a pure object
// fed bytes in any split), message text parsing and formatting, and the
// payload field codecs. No I/O here; see transport_p.h for sockets.
//
// A message on the wire is "$WC:" + type in upper-case hex (at least two
// digits) + ":" + payload + NUL. The payload never holds a NUL.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace meshlink {

// Message types. The library sends the codes below 0x80, the daemon the rest.
enum msg_type : uint32_t {
    msg_get_node = 0x00,  // "addr:%04X" or "type:%02X-%02X"        -> msg_node
    msg_send_node = 0x01,  // "addr:%04X-%02X:%s" / "type:%02X-%02X:%s" -> msg_status
    msg_register = 0x02,  // empty                                    -> msg_status
    msg_unregister = 0x03,  // empty                                    -> any message
    msg_get_all_node = 0x04,  // empty                                    -> msg_node_list
    msg_get_node_data = 0x05,  // "addr:%04X-%02X" or "type:%02X-%02X"     -> msg_node_data
    msg_status = 0x80,  // "%02X" status code
    msg_node = 0x81,  // node description
    msg_node_ident = 0x82,  // "%04X:%04X:%s"
    msg_node_points = 0x83,  // "%04X:%02X:%s"
    msg_node_data = 0x84,  // "%04X:%02X:%02X:%02X:%s"
    msg_node_addr = 0x85,  // "%04X"
    msg_node_list = 0x86,  // count line, then node description lines
};

constexpr uint16_t gateway_port = 17239;
constexpr int connect_timeout_ms = 3000;
constexpr int reply_timeout_ms = 3000;

// Largest message accepted from a peer, text and NUL together. A message
// that grows past it without its NUL is an error of the connection.
constexpr size_t max_message_size = 64 * 1024;

// Text fields of daemon messages (ident text, point descriptor text, the
// ':'-separated fields of a node description) are read into areas of this
// size: at most field_area - 1 characters are taken, the rest is cut.
constexpr size_t field_area = 1024;

// Send data travel as hex text in a field_area-byte area: at most 511 bytes.
constexpr int max_send_data = (field_area - 1) / 2;

// Each read from a socket takes at most this many bytes.
constexpr size_t read_chunk = 2000;

// One decoded message.
struct gw_message {
    uint32_t type = 0;
    std::string payload;
};

// Decodes the text of one message (without its NUL). The text must begin
// with "$WC"; the type is the base-16 number (as strtoul reads it) after
// the first ':' and must be followed by ':'; the rest is the payload.
// Returns false for text that is not a message.
bool gw_message_parse(std::string_view text, gw_message &out);

// The same without copying: payload views into text.
bool gw_message_parse_view(std::string_view text, uint32_t &type, std::string_view &payload);

// The wire form of a message: "$WC:%02X:%s" and its NUL (included in the
// returned string, so size() is the byte count to send).
std::string gw_message_format(uint32_t type, std::string_view payload);

// printf-style formatting into a new malloc() block (release with free()).
// NULL for a NULL format or when memory runs out.
char *vformat_alloc(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));
char *format_alloc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Splits a byte stream into messages at NUL bytes. Fed bytes in any split;
// complete messages come out in order through pop(). A pending message that
// grows past max_message_size makes the decoder fail for good (until
// clear()): feed() then returns false.
class MessageDecoder
{
public:
    explicit MessageDecoder(size_t limit = max_message_size) : limit_(limit) { }

    // Appends bytes. Returns false when the decoder has failed.
    bool feed(const char *bytes, size_t n);

    // Takes the next complete message text (without its NUL). False when
    // no complete message is waiting.
    bool pop(std::string &text);
    // The same as a view into the decoder, valid until the next call of any
    // other member.
    bool pop_view(std::string_view &text);

    bool has_complete() const { return next_end_ < ends_.size(); }
    bool has_partial() const { return buf_.size() > tail_; }
    bool failed() const { return failed_; }
    size_t partial_size() const { return buf_.size() - tail_; }

    // Drops the bytes of the message begun but not ended.
    void drop_partial() { buf_.resize(tail_); }

    // Forgets everything, the failure included.
    void clear();

private:
    void compact();

    size_t limit_;
    bool failed_ = false;
    std::string buf_;  // bytes not yet taken out
    size_t head_ = 0;  // start of the next complete message
    size_t tail_ = 0;  // end of the last complete message (after its NUL)
    std::vector<size_t> ends_;  // positions of the NULs of complete messages in buf_
    size_t next_end_ = 0;  // the next one to take out
};

// ---- Payload field codecs ---------------------------------------------------

// Writes each of len bytes as two upper-case hex digits, then a NUL.
// Returns 2 * len; a len of 0 or less writes only the NUL and returns 0.
// Returns -1 (writing only a NUL when out_size > 0) when out_size is below
// 2 * len + 1: nothing is written past out_size.
int hex_encode(char *out, size_t out_size, const unsigned char *bytes, int len);

// Decodes hex text in place, two characters per byte, the n-th byte over
// the n-th position. Stops at the end, at a single character left over, or
// at the first pair strtol(.., 16) does not consume whole. Returns the
// number of bytes.
int hex_decode(char *text);

// Fills ident[8] from the first 16 characters of text, two per byte; a pair
// read as hex up to its first non-hex character; a pair that starts with a
// non-hex character or lies beyond the end gives 0. NULL text gives zeros.
void ident_decode(const char *text, unsigned char ident[8]);

// Most point descriptors a block is made for (3 bytes each).
constexpr int max_point_count = 0xFFFF;

// New malloc() block of 3 * count bytes (release with free()): the text is
// split at ':', empty fields skipped, and the first 3 * count fields are
// read as base-16 numbers (strtoul) whose low 8 bits are stored in order.
// Missing fields give 0. A count of 0 or less gives an empty (1-byte,
// zeroed) block. NULL when count > max_point_count or memory runs out.
unsigned char *points_decode(int count, const char *text);

// ---- Event payloads -----------------------------------------------------------
// Decoders of the daemon's event messages, as the event thread reads them.
// A numeric field the payload lacks is 0. Text fields are cut at
// field_area - 1 characters.

// msg_node_ident: "%04X:%04X:%s".
struct ident_event {
    uint16_t addr = 0;
    uint16_t aux = 0;
    unsigned char ident[8] = {};
};
void decode_ident_event(std::string_view payload, ident_event &out);

// msg_node_points: "%04X:%02X:%s". points: 3 * point_count bytes from
// points_decode (malloc, the caller frees), or NULL when it refused.
struct points_event {
    uint16_t addr = 0;
    int point_count = 0;
    unsigned char *points = nullptr;
};
void decode_points_event(std::string_view payload, points_event &out);

// msg_node_data: "%04X:%02X:%02X:%02X:%s". data holds at least
// max(payload size, 1) bytes, zero-filled, with the len decoded bytes at
// its start.
struct data_event {
    uint16_t addr = 0;
    int desc0 = 0;
    int node_type = 0;
    int desc2 = 0;
    std::string data;
    int len = 0;
};
void decode_data_event(std::string_view payload, data_event &out);

// msg_node_addr: "%04X".
uint16_t decode_addr_event(std::string_view payload);

}  // namespace meshlink
