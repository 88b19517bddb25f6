// SPDX-License-Identifier: MIT
#include "network.h"
#include "wire.h"

#include "cli/lines.h"
#include "cli/number.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace gateway_sim {

namespace {

// Most data bytes one point holds; a client sends at most 511.
constexpr size_t kMaxData = meshlink::max_send_data;

using cli::hex_bytes;
using cli::hex_number;
using cli::parse_hex;

// Hex byte text ("01AB"); empty text gives no bytes.
bool parse_bytes(const std::string &text, std::vector<uint8_t> &out)
{
    // Two digits make one byte, so 1022 digits stand for 511 bytes. The size is tested before
    // parsing, so over-long text is refused without filling the vector.
    if (text.size() / 2 > kMaxData)
        return false;
    // cli::parse_hex_bytes adds to what the vector already holds, so old content has to go first.
    out.clear();
    return cli::parse_hex_bytes(text, out);
}

std::string status(uint8_t code)
{
    return hex_number(code, 2);
}

}  // namespace

bool Network::load_text(const std::string &text, std::string &error)
{
    std::istringstream in(text);
    return load(in, error);
}

// Records are gathered in a local vector and replace nodes_ only after the last line has parsed.
// An early return therefore leaves the loaded network as it was.
bool Network::load(std::istream &in, std::string &error)
{
    std::vector<Node> nodes;
    std::string line;
    // Blank and comment lines count too, so the number in an error matches the line seen in an
    // editor.
    for (int number = 1;; ++number) {
        // Returns false so that an error path can set the message and leave load() in one
        // statement.
        auto fail = [&](const std::string &what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        const cli::Line got = cli::read_line(in, line);
        if (got == cli::Line::end)
            break;
        if (got == cli::Line::too_long)
            return fail("longer than " + std::to_string(cli::kMaxLine) + " bytes");
        // The comment is cut before the line is split, so a '#' inside a word also ends the
        // record: "node 0001#x" leaves two fields.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        if (f.empty())
            continue;

        // Scratch space for the numbers of one record; a node uses two of them, a point three.
        uint32_t v[3];
        if (f[0] == "node") {
            if (f.size() != 4)
                return fail("expected: node ADDR AUX IDENT");
            if (!parse_hex(f[1], 4, 0xFFFFu, v[0]))
                return fail("bad node address '" + f[1] + "' (1 to 4 hex digits)");
            if (!parse_hex(f[2], 4, 0xFFFFu, v[1]))
                return fail("bad aux value '" + f[2] + "' (1 to 4 hex digits)");
            std::vector<uint8_t> ident;
            // Exactly 16 digits give the 8 bytes that the std::copy below writes into the
            // fixed-size n.ident, so the length test must stay ahead of the copy.
            if (f[3].size() != 16 || !parse_bytes(f[3], ident))
                return fail("bad ident '" + f[3] + "' (16 hex digits)");
            // Addresses must be unique because store_report() and set_present() stop at the first
            // node that matches.
            for (const Node &n : nodes)
                if (n.addr == v[0])
                    return fail("node address " + hex_number(v[0], 4) + " appears twice");
            if (nodes.size() == 65536)
                return fail("more than 65536 nodes");
            Node n;
            n.addr = static_cast<uint16_t>(v[0]);
            n.aux = static_cast<uint16_t>(v[1]);
            std::copy(ident.begin(), ident.end(), n.ident.begin());
            nodes.push_back(n);
        } else if (f[0] == "point") {
            // A point record carries no address; it belongs to the node record read last, so one
            // must exist before nodes.back() is used.
            if (nodes.empty())
                return fail("point before the first node");
            if (f.size() != 4 && f.size() != 5)
                return fail("expected: point ID TYPE DESC2 [DATA]");
            // The order matches both the fields f[1] to f[3] and the values v[0] to v[2], so one
            // loop parses all three and names the bad one.
            static const char *names[] = {"point id", "node type", "third descriptor byte"};
            for (int i = 0; i < 3; ++i)
                if (!parse_hex(f[1 + i], 2, 0xFFu, v[i]))
                    return fail(std::string("bad ") + names[i] + " '" + f[1 + i] +
                                "' (1 or 2 hex digits)");
            Point p;
            p.id = static_cast<uint8_t>(v[0]);
            p.type = static_cast<uint8_t>(v[1]);
            p.desc2 = static_cast<uint8_t>(v[2]);
            // A missing fifth field and "-" both leave p.data empty.
            if (f.size() == 5 && f[4] != "-" && !parse_bytes(f[4], p.data))
                return fail("bad data '" + f[4] + "' (hex bytes, at most 511, or -)");
            Node &owner = nodes.back();
            // Ids need to be unique within one node only; two nodes may both have a point 01.
            for (const Point &q : owner.points)
                if (q.id == p.id)
                    return fail("point " + hex_number(p.id, 2) + " appears twice in node " +
                                hex_number(owner.addr, 4));
            // describe() writes the point count as two hex digits, and 255 (FF) is the largest
            // count that fits.
            if (owner.points.size() == 255)
                return fail("more than 255 points in one node");
            owner.points.push_back(std::move(p));
        } else {
            return fail("unknown record '" + f[0] + "' (node or point)");
        }
    }
    // The lock is taken only for the swap, so other threads can go on using the old network while
    // a slow stream is being parsed.
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_ = std::move(nodes);
    return true;
}

bool Network::load_file(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    if (!load(in, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so the caller can walk it without locking but does not see
// later changes.
std::vector<Node> Network::nodes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_;
}

// Only the flag changes; the node keeps its place in nodes_ along with its points and their data,
// which is what lets it come back as it was.
bool Network::set_present(uint16_t addr, bool present)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Node &n : nodes_) {
        if (n.addr == addr) {
            n.present = present;
            return true;
        }
    }
    return false;
}

// The id and the node type must both match, so a report with another type for an existing id
// leaves the stored data alone.
bool Network::store_report(uint16_t addr, uint8_t id, uint8_t node_type,
                           const std::vector<uint8_t> &data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Node &n : nodes_) {
        if (n.addr != addr)
            continue;
        for (Point &p : n.points) {
            if (p.id == id && p.type == node_type) {
                p.data = data;
                return true;
            }
        }
        // No other node can have this address, so the search ends here.
        return false;
    }
    return false;
}

size_t Network::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.size();
}

// The parts are address, aux, ident, point count, then three bytes for each point. A node with the
// single point 01 09 00 ends in ":01:01:09:00", where the first 01 is the count.
std::string Network::describe(const Node &node)
{
    std::string s = hex_number(node.addr, 4) + ":" + hex_number(node.aux, 4) + ":" +
                    hex_bytes(node.ident.data(), node.ident.size()) + ":" +
                    hex_number(static_cast<uint32_t>(node.points.size()), 2);
    for (const Point &p : node.points)
        s += ":" + hex_number(p.id, 2) + ":" + hex_number(p.type, 2) + ":" + hex_number(p.desc2, 2);
    return s;
}

// For node 0002 and point 01 of type 09 with third byte 00 and data 01, the text is
// "0002:01:09:00:01".
std::string Network::data_report(const Node &node, const Point &point)
{
    return hex_number(node.addr, 4) + ":" + hex_number(point.id, 2) + ":" +
           hex_number(point.type, 2) + ":" + hex_number(point.desc2, 2) + ":" +
           hex_bytes(point.data.data(), point.data.size());
}

// Count line in hex, then one description per line.
std::string Network::list_of(const std::vector<Node> &nodes)
{
    // The count comes first in the text but is known only after the loop, so the descriptions are
    // collected separately. Each brings its own leading line feed, so the list has none at its
    // end.
    std::string s;
    uint32_t count = 0;
    for (const Node &n : nodes) {
        if (n.present) {
            s += "\n" + describe(n);
            ++count;
        }
    }
    // The count is hexadecimal: 16 present nodes give "10". With no present node the whole text is
    // "0".
    return hex_number(count, 1) + s;
}

// Takes the lock itself, so code that already holds mutex_, such as answer(), has to call
// list_of() instead; std::mutex cannot be locked twice by one thread.
std::string Network::node_list() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return list_of(nodes_);
}

// The caller must hold mutex_ and keep it while using the result, since both pointers lead into
// nodes_, which load() replaces. *node is set only when a point is found.
Point *Network::select(const std::string &selector, Node **node)
{
    // "addr:AAAA-PP" or "type:TT-SS"; numbers may be wider than their usual
    // width (a client writes what it was given), which then selects nothing.
    const size_t colon = selector.find(':');
    const size_t dash = selector.find('-');
    // With the dash known to follow the colon, the length dash - colon - 1 below cannot wrap. In
    // "addr:0002-01" the colon is at 4 and the dash at 9, which gives the four digits "0002".
    if (colon == std::string::npos || dash == std::string::npos || dash < colon)
        return nullptr;
    const std::string kind = selector.substr(0, colon);
    uint32_t first = 0, second = 0;
    // The values stay 32 bits wide for the comparisons, so 10002 is not cut down to node 0002.
    if (!parse_hex(selector.substr(colon + 1, dash - colon - 1), 8, 0xFFFFFFFFu, first) ||
        !parse_hex(selector.substr(dash + 1), 8, 0xFFFFFFFFu, second))
        return nullptr;
    if (kind == "addr") {
        for (Node &n : nodes_) {
            if (n.addr != first || !n.present)
                continue;
            for (Point &p : n.points)
                if (p.id == second) {
                    *node = &n;
                    return &p;
                }
        }
    } else if (kind == "type") {
        uint32_t seen = 0;
        for (Node &n : nodes_) {
            if (!n.present)
                continue;
            // The counter moves only when the type matches, because && skips its right side
            // otherwise. For "type:09-01" the first point of type 09 raises seen to 1 and the
            // second one is returned.
            for (Point &p : n.points)
                if (p.type == first && seen++ == second) {
                    *node = &n;
                    return &p;
                }
        }
    }
    return nullptr;
}

// True means the type was handled here, even when the reply is a failure status.
bool Network::answer(uint32_t type, const std::string &payload, Exchange &out)
{
    // The failure reply is set up first, so a case can simply return when a request is malformed
    // or names nothing; only success overwrites it.
    out = Exchange{};
    out.reply_type = msg_status;
    out.reply_payload = status(kStatusFailed);
    // Held to the end, as select() returns pointers into nodes_ and the reply text is built from
    // them.
    std::lock_guard<std::mutex> lock(mutex_);
    switch (type) {
    case msg_get_all_node:
        out.reply_type = msg_node_list;
        out.reply_payload = list_of(nodes_);
        return true;
    case msg_get_node: {
        const Node *found = nullptr;
        uint32_t addr = 0;
        // Here "addr:" is followed by a node address alone, without a point. Payloads with that
        // prefix do not reach select(), which leaves it the "type:TT-SS" form.
        if (payload.compare(0, 5, "addr:") == 0) {
            if (parse_hex(payload.substr(5), 8, 0xFFFFFFFFu, addr))
                for (const Node &n : nodes_)
                    if (n.addr == addr && n.present)
                        found = &n;
        } else {
            Node *n = nullptr;
            if (select(payload, &n))
                found = n;
        }
        if (found) {
            out.reply_type = msg_node;
            out.reply_payload = describe(*found);
        }
        return true;
    }
    case msg_get_node_data: {
        Node *n = nullptr;
        if (Point *p = select(payload, &n)) {
            out.reply_type = msg_node_data;
            out.reply_payload = data_report(*n, *p);
        }
        return true;
    }
    case msg_send_node: {
        // selector ':' data
        const size_t colon = payload.find(':');
        // Without a first colon there is nothing to search after, and npos + 1 would wrap to 0. In
        // "addr:0002-01:01" the colons are at 4 and 12, so the selector is the first 12
        // characters.
        const size_t data_colon = colon == std::string::npos ? colon : payload.find(':', colon + 1);
        if (data_colon == std::string::npos)
            return true;
        std::vector<uint8_t> data;
        // The data is checked before the point is looked up, so a bad request changes nothing.
        if (!parse_bytes(payload.substr(data_colon + 1), data))
            return true;
        Node *n = nullptr;
        if (Point *p = select(payload.substr(0, data_colon), &n)) {
            // Stored before data_report() runs, so that the announced event carries the new data.
            p->data = std::move(data);
            out.reply_payload = status(kStatusOk);
            out.announce = true;
            out.event_payload = data_report(*n, *p);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace gateway_sim
