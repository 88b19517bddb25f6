// SPDX-License-Identifier: MIT
#include "nodetypes.h"

namespace {

struct NodeTypeName {
    int code;
    const char *name;
};

// Sorted by code: the lookup is a binary search.
const NodeTypeName meshlink_nodeTypeList[16] = {
    {1, "温度"},  // temperature
    {2, "湿度"},  // humidity
    {3, "光照"},  // light
    {4, "雨滴"},  // rain
    {5, "距离"},  // distance
    {6, "燃气"},  // fuel gas
    {7, "烟雾"},  // smoke
    {8, "火焰"},  // flame
    {9, "安防"},  // security (presence)
    {10, "语音"},  // voice
    {11, "控制B"},  // control B
    {12, "控制A"},  // control A
    {13, "遥控"},  // remote control
    {14, "IC卡"},  // IC card
    {240, "路由"},  // router
    {241, "协调器"},  // coordinator
};

}  // namespace

extern "C" const char *meshlink_find_nodeTypeString(int code)
{
    int low = 0;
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
