// SPDX-License-Identifier: MIT
// Decoding node descriptions and node lists into meshlink_node records.
#pragma once

#include "meshlink/meshlink.h"

#include <cstddef>

namespace meshlink {

// Largest node count a node list may announce: a network has at most 65536
// node addresses. Larger counts are refused.
constexpr long kMaxNodeCount = 65536;

// Decodes one node description "AAAA:XXXX:IDENT:NN:p:p:p:..." into `node`
// (whose previous contents are overwritten, not released). Fields after the
// first one that does not match keep their presets: addr and aux 0xFFFF,
// ident zeros, point_count 0. Reads at most `len` bytes of `text`.
void node_decode(const char *text, size_t len, meshlink_node *node);

// The descriptor block of a node: 3 * count bytes decoded as points_decode
// does (fields split at ':', empty ones skipped, missing ones 0) from the
// text that runs up to the first white space within `len` characters; null
// for a count of 0 or less.
unsigned char *decode_points(int count, const char *text, size_t len);

// Decodes one node description (NUL-terminated) into a new record, released
// with meshlink_delete_node(); null for a null text.
meshlink_node *node_parse(const char *text);

// Decodes a node list payload: a count line (hex), then one description per
// line; empty lines are skipped. Returns the count N and a new array of N
// records in *list (records without a line stay all zero), released with
// meshlink_delete_node_list(*list, N); N itself, with no array, when N is 0 or
// less; -1 with no array for an empty payload or a count above 65536.
int node_list_parse(const char *text, meshlink_node **list);

}  // namespace meshlink
