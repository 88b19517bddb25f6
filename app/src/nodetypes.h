// SPDX-License-Identifier: MIT
// The sensor-network node type codes as the panel knows them: the two kinds of sensor it acts
// on, and the display names of every code.
#pragma once

#ifdef __cplusplus
// The kinds of sensor the panel watches. The values are stored: they are also the outbox's
// kinds of alarm SMS.
enum class SensorKind {
    Presence = 0,
    Gas = 1
};

// The kind of sensor a node type code stands for; false for a node the panel does not watch.
bool sensorKindOf(int nodeType, SensorKind *kind);
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The constant UTF-8 display name of a node type code, or null when the code
// has no name. The text lives as long as the program; do not free it.
const char *meshlink_find_nodeTypeString(int code);

#ifdef __cplusplus
}
#endif
