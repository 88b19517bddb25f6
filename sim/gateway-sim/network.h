// SPDX-License-Identifier: MIT
// The simulated sensor network: nodes, their points and the points' current data.
//
// The gateway simulator loads a network description file (format below and in
// docs/meshlink.md) and answers the node queries and node sends of its clients
// from it. A send changes the point's data; the resulting data report is handed
// back to the caller, which announces it to the registered clients. A data
// report the simulator sends on its own (a script, the scenario) is kept too.
//
// File format: one record per line, fields separated by white space, '#' starts
// a comment that runs to the end of the line, blank lines are ignored. Every
// number is hexadecimal without prefix.
//
//     node  ADDR AUX IDENT          16-bit address, 16-bit aux value, 16 hex digits
//     point ID TYPE DESC2 [DATA]    one point of the node above: three descriptor
//                                   bytes and the current data (hex bytes, "-" = none)
//
// A point's descriptor is its id, its node type code and a third byte passed on
// as is; a data report names the node address, these three bytes and the data.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <mutex>
#include <string>
#include <vector>

namespace gateway_sim {

struct Point {
    uint8_t id = 0;
    uint8_t type = 0;  // node type code
    uint8_t desc2 = 0;
    std::vector<uint8_t> data;
};

struct Node {
    uint16_t addr = 0;
    uint16_t aux = 0;
    std::array<uint8_t, 8> ident{};
    std::vector<Point> points;
    bool present = true;  // false while the node is out of the network
};

// Status codes the simulated daemon answers with.
enum : uint8_t {
    kStatusOk = 0x00,
    kStatusFailed = 0x01
};

// The answer to one request message.
struct Exchange {
    uint32_t reply_type = 0;
    std::string reply_payload;
    bool announce = false;  // a send changed data: announce event_payload
    std::string event_payload;  // a node data report (type 0x84)
};

class Network
{
public:
    // Parses a network description; on failure returns false and sets error to
    // "line N: what" and leaves the network unchanged.
    bool load_text(const std::string &text, std::string &error);
    // The same from a stream, read a line at a time; a line longer than cli::kMaxLine fails
    // at once (a file without line feeds, such as /dev/zero, is never read to its end).
    bool load(std::istream &in, std::string &error);
    // Reads and parses a file; error also names an unreadable file.
    bool load_file(const std::string &path, std::string &error);

    // Answers one request (node query, node data query, node send, list of all
    // nodes). Returns false for message types that are not network requests.
    // Malformed requests and unknown nodes are answered with status 01.
    bool answer(uint32_t type, const std::string &payload, Exchange &out);

    // Takes a node out of the network (present = false) or brings it back as
    // it was. While it is out, the node list, node queries, data queries and
    // sends do not see it (type selectors count the points of present nodes
    // only). False when no node has this address.
    bool set_present(uint16_t addr, bool present);

    // A data report the simulator sends for point `id` of node `addr`: when
    // the network has that point with that node type, its data becomes `data`
    // (whether the node is present or not), so later data queries answer what
    // was reported. False when no such point exists.
    bool store_report(uint16_t addr, uint8_t id, uint8_t node_type,
                      const std::vector<uint8_t> &data);

    std::vector<Node> nodes() const;  // every node described, present or not
    size_t size() const;

    // Text forms used on the wire.
    static std::string describe(const Node &node);  // node description
    static std::string data_report(const Node &node, const Point &point);  // 0x84 payload
    std::string node_list() const;  // 0x86 payload

private:
    static std::string list_of(const std::vector<Node> &nodes);
    // Finds the point a selector names: "addr:AAAA-PP" or "type:TT-SS" (sel
    // counts the points of that type in file order, from 0). Sets *node too.
    Point *select(const std::string &selector, Node **node);

    mutable std::mutex mutex_;
    std::vector<Node> nodes_;
};

}  // namespace gateway_sim
