// SPDX-License-Identifier: MIT
// The query and control commands: nodes, node, data, send.
#include "cli.h"
#include "node_types.h"
#include "number.h"

#include "meshlink/meshlink.h"

#include <cstdio>
#include <cstdlib>

namespace meshlink_tool {

namespace {

// What a command addresses: a node address (and point), or a node type and
// selector.
struct Target {
    // Decides which fields count: type and sel when true, addr and point when false. The unused
    // pair stays zero.
    bool by_type = false;
    unsigned long addr = 0;
    // Stays 0 when the command takes no point, as in run_node.
    unsigned long point = 0;
    int type = 0;
    unsigned long sel = 0;
    std::string text;  // for messages: "node 0003", "type 06 sel 00"
};

// Records the failure; returns its exit status.
int fail(Failure &failure, int status, const std::string &message)
{
    failure = Failure{status, message};
    return status;
}

// Adds the hint to the command's own help: for "node", "wrong number of arguments (try 'meshlink
// node --help')".
int usage(Failure &failure, const std::string &command, const std::string &message)
{
    return fail(failure, cli::kUsage, message + " (try 'meshlink " + command + " --help')");
}

// Upper case, padded with zeros to at least `width` digits: hex(3, 4) gives "0003". A longer value
// is not cut.
std::string hex(unsigned long v, int width)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*lX", width, v);
    return buf;
}

// Reads the target from the arguments: `with_point` positional ADDR [POINT],
// or --type/--sel. `extra` positionals must follow (send's data). Returns
// cli::kOk or the usage status.
int parse_target(const Args &args, bool with_point, size_t extra, Target &t, Failure &failure)
{
    const std::string &cmd = args.command;
    // "send 0003 01 01FF" needs 2 + 1 = 3 positionals; "send --type gas 00" needs 0 + 1 = 1,
    // because the options replace address and point.
    const size_t wanted = (args.by_type ? 0 : (with_point ? 2 : 1)) + extra;
    // The exact count is what makes positional[0], positional[1] and run_send's back() valid
    // below.
    if (args.positional.size() != wanted)
        return usage(failure, cmd, "wrong number of arguments");
    if (args.by_type) {
        t.by_type = true;
        if (!parse_node_type(args.type, t.type))
            return usage(failure, cmd, "bad node type '" + args.type + "'");
        // Without --sel the default "0" from Args is parsed here, so the selector is 0.
        if (!parse_hex(args.sel, 0xFF, t.sel))
            return usage(failure, cmd, "bad selector '" + args.sel + "' (hex, 00 to FF)");
        t.text = "type " + hex(static_cast<unsigned long>(t.type), 2) + " sel " + hex(t.sel, 2);
        return cli::kOk;
    }
    // The 0xFFFF bound keeps the callers' casts to uint16_t lossless.
    if (!parse_hex(args.positional[0], 0xFFFF, t.addr))
        return usage(failure, cmd,
                     "bad node address '" + args.positional[0] + "' (hex, 0000 to FFFF)");
    // Built from the parsed number, so "3" and "0x0003" both read "node 0003" in messages.
    t.text = "node " + hex(t.addr, 4);
    if (with_point) {
        if (!parse_hex(args.positional[1], 0xFF, t.point))
            return usage(failure, cmd, "bad point '" + args.positional[1] + "' (hex, 00 to FF)");
        t.text += " point " + hex(t.point, 2);
    }
    return cli::kOk;
}

void print(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
}

}  // namespace

int run_nodes(const Args &args, Failure &failure)
{
    // --type leaves no positional behind, so it has to be refused separately; otherwise it would
    // be ignored without a word.
    if (!args.positional.empty() || args.by_type)
        return usage(failure, "nodes", "nodes takes no arguments");
    meshlink_node *list = nullptr;
    const int n = meshlink_getAllNode(args.host.c_str(), &list);
    if (n < 0) {
        return fail(failure, cli::kFailed, "no node list from the gateway at " + args.host);
    }
    // A count of 0 is no failure: text prints the header alone, JSON prints [].
    print(node_list(args.format, list, n));
    // Released with the same count, and only after node_list has turned the nodes into text.
    meshlink_delete_node_list(list, n);
    return cli::kOk;
}

int run_node(const Args &args, Failure &failure)
{
    Target t;
    // This form relies on cli::kOk being 0: any other status leaves at once, with failure already
    // filled in.
    if (int status = parse_target(args, false, 0, t, failure))
        return status;
    meshlink_node *n =
        t.by_type ? meshlink_getNode_byType(args.host.c_str(), t.type, static_cast<int>(t.sel))
                  : meshlink_getNode_byAddr(args.host.c_str(), static_cast<uint16_t>(t.addr));
    if (!n) {
        return fail(failure, cli::kFailed,
                    "no description of " + t.text + " from the gateway at " + args.host);
    }
    // The header is empty for JSON, so the same expression gives a two-line table or a single
    // object.
    print(node_header(args.format) + node_line(args.format, *n) + "\n");
    meshlink_delete_node(n);
    return cli::kOk;
}

int run_data(const Args &args, Failure &failure)
{
    Target t;
    if (int status = parse_target(args, true, 0, t, failure))
        return status;
    unsigned char *data = nullptr;
    const int n =
        t.by_type
            ? meshlink_getNodeData_byType(args.host.c_str(), t.type, static_cast<int>(t.sel), &data)
            : meshlink_getNodeData_byPoint(args.host.c_str(), static_cast<uint16_t>(t.addr),
                                           static_cast<int>(t.point), &data);
    // Only a negative count is a failure. Zero bytes is a valid answer and prints an empty line,
    // or "len":0 in JSON.
    if (n < 0) {
        return fail(failure, cli::kFailed,
                    "no data of " + t.text + " from the gateway at " + args.host);
    }
    print(data_line(args.format, data, n));
    // The data is a plain malloc block, unlike nodes, which go back through the library's delete
    // functions.
    std::free(data);
    return cli::kOk;
}

int run_send(const Args &args, Failure &failure)
{
    Target t;
    if (int status = parse_target(args, true, 1, t, failure))
        return status;
    // The data is the last positional in both forms: index 2 after address and point, index 0 with
    // --type.
    const std::string &text = args.positional.back();
    std::vector<unsigned char> bytes;
    if (!parse_hex_bytes(text, bytes))
        return usage(failure, "send", "bad data '" + text + "' (two hex digits per byte)");
    // 511 bytes are 1022 hex digits. Both data checks come before the first call to the gateway,
    // so bad input is a usage error even when no gateway is running.
    if (bytes.size() > 511)
        return usage(failure, "send", "at most 511 data bytes can be sent");
    // The daemon answers a send with a status whatever became of it, and
    // the library reports only that it answered: ask for the node first,
    // so that a node that does not exist is a failure.
    meshlink_node *node =
        t.by_type ? meshlink_getNode_byType(args.host.c_str(), t.type, static_cast<int>(t.sel))
                  : meshlink_getNode_byAddr(args.host.c_str(), static_cast<uint16_t>(t.addr));
    if (!node)
        return fail(failure, cli::kFailed,
                    "sending to " + t.text + ": no such node at the gateway at " + args.host);
    // Only the node's existence mattered; its contents are not used.
    meshlink_delete_node(node);
    const int len = static_cast<int>(bytes.size());
    const int r = t.by_type
                      ? meshlink_sendNode_byType(args.host.c_str(), t.type, static_cast<int>(t.sel),
                                                 bytes.data(), len)
                      : meshlink_sendNode_byPoint(args.host.c_str(), static_cast<uint16_t>(t.addr),
                                                  static_cast<int>(t.point), bytes.data(), len);
    if (r != 0) {
        return fail(failure, cli::kFailed,
                    "sending to " + t.text + ": no answer from the gateway at " + args.host);
    }
    // Text output stays silent on success. With --json, data "01FF" prints {"sent":2}.
    if (args.format == Format::json)
        print("{\"sent\":" + std::to_string(len) + "}\n");
    return cli::kOk;
}

}  // namespace meshlink_tool
