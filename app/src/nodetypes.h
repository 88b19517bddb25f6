// SPDX-License-Identifier: MIT
// Display names of the sensor-network node type codes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The constant UTF-8 display name of a node type code, or null when the code
// has no name. The text lives as long as the program; do not free it.
const char *meshlink_find_nodeTypeString(int code);

#ifdef __cplusplus
}
#endif
