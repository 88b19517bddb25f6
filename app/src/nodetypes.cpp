// SPDX-License-Identifier: MIT
#include "nodetypes.h"

#include "meshlink/meshlink.h"

namespace {

// Translates node type codes, either into the sensor kinds the panel watches or into display
// names. The names sit in a table of 16 rows in code order, which the lookup halves until it meets
// the code or runs out of rows.
struct NodeTypeName {
    int code;
    const char *name;
};

// Sorted by code: the lookup is a binary search.
const NodeTypeName meshlink_nodeTypeList[16] = {
    {MESHLINK_NODE_TEMPERATURE, "温度"},   {MESHLINK_NODE_HUMIDITY, "湿度"},
    {MESHLINK_NODE_LIGHT, "光照"},         {MESHLINK_NODE_RAIN, "雨滴"},
    {MESHLINK_NODE_DISTANCE, "距离"},      {MESHLINK_NODE_GAS, "燃气"},
    {MESHLINK_NODE_SMOKE, "烟雾"},         {MESHLINK_NODE_FLAME, "火焰"},
    {MESHLINK_NODE_PRESENCE, "安防"},  // security: the presence sensor
    {MESHLINK_NODE_VOICE, "语音"},         {MESHLINK_NODE_CONTROL_B, "控制B"},
    {MESHLINK_NODE_CONTROL_A, "控制A"},    {MESHLINK_NODE_REMOTE, "遥控"},
    {MESHLINK_NODE_IC_CARD, "IC卡"},       {MESHLINK_NODE_ROUTER, "路由"},
    {MESHLINK_NODE_COORDINATOR, "协调器"},
};

}  // namespace

// On false *kind keeps its old value, so the result must be checked before it is used.
bool sensorKindOf(int nodeType, SensorKind *kind)
{
    if (nodeType == MESHLINK_NODE_GAS)
        *kind = SensorKind::Gas;
    else if (nodeType == MESHLINK_NODE_PRESENCE)
        *kind = SensorKind::Presence;
    else
        return false;
    return true;
}

extern "C" const char *meshlink_find_nodeTypeString(int code)
{
    int low = 0;
    // The table's last index; it must change with the table's size. The first probe is row 7, then
    // row 3 or 11, and five probes are the most.
    int high = 15;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const NodeTypeName &row = meshlink_nodeTypeList[middle];
        if (row.code == code)
            return row.name;
        if (row.code < code)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}
