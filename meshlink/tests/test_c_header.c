// SPDX-License-Identifier: MIT
/* The public header used from C, linked against the shared library. */
#include "meshlink/meshlink.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static void on_data(void *user, uint16_t addr, int desc0, int node_type, int desc2, char *data,
                    int len)
{
    (void)user, (void)addr, (void)desc0, (void)node_type, (void)desc2, (void)data, (void)len;
}

int main(void)
{
    int failures = 0;
    meshlink_data_cb cb = on_data;
    meshlink_node node;

    if (strcmp(meshlink_strerror(MESHLINK_ERR_TIMEOUT), "Connect Timeout") != 0)
        ++failures;
    if (meshlink_unregister(NULL) != -1)
        ++failures;
    /* 0.0.0.0 is never a daemon: the registration fails at once. */
    if (meshlink_register("0.0.0.0", NULL, NULL, cb, NULL, NULL, NULL) != NULL)
        ++failures;
    /* The record's layout is part of the interface. */
    if (offsetof(meshlink_node, aux) != 2 || offsetof(meshlink_node, ident) != 4 ||
        offsetof(meshlink_node, point_count) != 12 || offsetof(meshlink_node, points) != 16)
        ++failures;
    (void)node;
    printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
