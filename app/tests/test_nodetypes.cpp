// SPDX-License-Identifier: MIT
#include "nodetypes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct NameCase {
    int code;
    const char *name;  // null: no row
};

TEST(NodeTypeNames, LookupTable)
{
    const NameCase cases[] = {
        {1, "温度"},
        {2, "湿度"},
        {3, "光照"},
        {4, "雨滴"},
        {5, "距离"},
        {6, "燃气"},
        {7, "烟雾"},
        {8, "火焰"},
        {9, "安防"},
        {10, "语音"},
        {11, "控制B"},
        {12, "控制A"},
        {13, "遥控"},
        {14, "IC卡"},
        {240, "路由"},
        {241, "协调器"},
        // No row: the gaps, and codes outside a byte.
        {0, nullptr},
        {15, nullptr},
        {16, nullptr},
        {239, nullptr},
        {242, nullptr},
        {255, nullptr},
        {256, nullptr},
        {-1, nullptr},
        {-2147483647 - 1, nullptr},
        {2147483647, nullptr},
    };
    for (const NameCase &c : cases) {
        const char *got = meshlink_find_nodeTypeString(c.code);
        if (!c.name) {
            EXPECT_EQ(got, nullptr) << "code " << c.code;
        } else {
            ASSERT_NE(got, nullptr) << "code " << c.code;
            EXPECT_STREQ(got, c.name) << "code " << c.code;
        }
    }
}

TEST(NodeTypeNames, NamesAreConstantForTheProgramsLife)
{
    // The same pointer every time: callers may keep it.
    EXPECT_EQ(meshlink_find_nodeTypeString(6), meshlink_find_nodeTypeString(6));
    // The ASCII letters inside the names are plain ASCII bytes.
    EXPECT_EQ(std::strncmp(meshlink_find_nodeTypeString(14), "IC", 2), 0);
    EXPECT_EQ(meshlink_find_nodeTypeString(11)[std::strlen(meshlink_find_nodeTypeString(11)) - 1],
              'B');
}

}  // namespace
