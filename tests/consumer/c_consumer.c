// SPDX-License-Identifier: MIT
/* A plain C client of the installed libmeshlink and libtagreader: calls a few functions of
 * each that need no daemon and no reader, and checks that the libraries it runs with are the
 * ones of the installed tree (EXPECTED_PREFIX). Exit status 0 when every check holds. */
#define _XOPEN_SOURCE 700

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <meshlink/meshlink.h>
#include <tagreader/rfid_125K.h>
#include <tagreader/rfid_13_56M.h>
#include <tagreader/rfid_900M.h>
#include <tagreader/rfid_basic.h>
#include <tagreader/rfid_scan_gun.h>
#include <tagreader/tagreader.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* 1 when the process maps a file whose name holds `soname` and every such mapping lies
 * under EXPECTED_PREFIX. */
static int loaded_from_prefix(const char *soname)
{
    char line[4096];
    char *prefix = realpath(EXPECTED_PREFIX, NULL);
    int seen = 0, elsewhere = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    if (!maps || !prefix) {
        free(prefix);
        if (maps)
            fclose(maps);
        return 0;
    }
    while (fgets(line, sizeof line, maps)) {
        const char *path = strchr(line, '/');
        if (!path || !strstr(path, soname))
            continue;
        seen = 1;
        if (strncmp(path, prefix, strlen(prefix)) != 0) {
            fprintf(stderr, "%s mapped from outside the installed tree: %s", soname, path);
            elsewhere = 1;
        }
    }
    fclose(maps);
    free(prefix);
    return seen && !elsewhere;
}

int main(void)
{
    /* libmeshlink: status texts, node records, a query that fails before any connection. */
    unsigned char points[6] = {1, 2, 3, 4, 5, 6};
    meshlink_node node;
    meshlink_node *copy;
    int fd = 123;

    CHECK(strcmp(meshlink_strerror(MESHLINK_OK), "No Error") == 0);
    CHECK(strcmp(meshlink_strerror(MESHLINK_ERR_CONNECT), "Connect Error") == 0);
    CHECK(strcmp(meshlink_strerror(MESHLINK_ERR_TIMEOUT), "Connect Timeout") == 0);

    memset(&node, 0, sizeof node);
    node.addr = 0x1234;
    node.point_count = 2;
    node.points = points;
    copy = meshlink_node_dup(&node);
    CHECK(copy != NULL);
    if (copy) {
        CHECK(copy->addr == 0x1234 && copy->point_count == 2);
        CHECK(copy->points != points && memcmp(copy->points, points, sizeof points) == 0);
        meshlink_delete_node(copy);
    }
    CHECK(meshlink_node_dup(NULL) == NULL);
    CHECK(meshlink_getNode_byAddr("", 0x1234) == NULL);

    /* libtagreader: a device that does not exist, and the exported EPC table. */
    CHECK(serial_start(&fd, "/nonexistent/ttyRFID", "19200, 8, 1, n") == -1);
    CHECK(fd == -1);
    CHECK(serial_stop(&fd) == 0 && fd == -1);
    CHECK(sizeof RFID_ID_Const == 120);

    CHECK(loaded_from_prefix("libmeshlink.so"));
    CHECK(loaded_from_prefix("libtagreader.so"));

    if (failures == 0)
        printf("C consumer: all checks passed\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
