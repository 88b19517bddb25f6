// SPDX-License-Identifier: MIT
/*
 * libmeshlink: client library of the sensor-network gateway daemon.
 *
 * The gateway daemon listens on TCP port 17239 (normally on the same board,
 * 127.0.0.1) and speaks a text protocol of NUL-terminated messages. This
 * library offers two kinds of service:
 *
 *  - Registrations (meshlink_register / meshlink_unregister): one TCP
 *    connection and one event thread per registration. The event thread
 *    reads the daemon's event messages and calls the callbacks given at
 *    registration.
 *  - Query and control calls (meshlink_getNode_*, meshlink_getAllNode,
 *    meshlink_sendNode_*, meshlink_getNodeData_*): each call opens its own
 *    connection, sends one request, waits for one reply and closes the
 *    connection. They need no registration and may be made from any thread,
 *    also while registrations deliver events.
 *
 * Results: functions return a pointer or NULL, or 0 (or a count) on success
 * and -1 on failure. Nothing is printed on failure, except the event
 * thread's one-line diagnostics when its socket wait fails ("meshlink
 * select: <error>" on standard error, then "meshlink user back thread
 * select error!" on standard output) or urgent data arrive ("some error
 * happens: <error>" on standard error).
 *
 * Ownership: every record and array returned by the library is released
 * with meshlink_delete_node() / meshlink_delete_node_list(); node data
 * buffers returned by meshlink_getNodeData_*() are released with free().
 * Byte areas handed to callbacks belong to the library and are valid only
 * during the call: a callback copies what it keeps.
 *
 * The header compiles as C (C99 or later) and as C++.
 */
#ifndef MESHLINK_MESHLINK_H
#define MESHLINK_MESHLINK_H

#include <stdint.h>

#if defined(_WIN32)
#define MESHLINK_API
#elif defined(__GNUC__)
#define MESHLINK_API __attribute__((visibility("default")))
#else
#define MESHLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** TCP port of the gateway daemon. */
#define MESHLINK_PORT 17239

/** Host used by meshlink_register() when it is given NULL or "". */
#define MESHLINK_DEFAULT_HOST "127.0.0.1"

/** Status codes whose texts meshlink_strerror() gives. */
enum {
    MESHLINK_OK = 0, /**< "No Error" */
    MESHLINK_ERR_CONNECT = 1, /**< "Connect Error" */
    MESHLINK_ERR_TIMEOUT = 2 /**< "Connect Timeout" */
};

/**
 * Node type codes: what kind of sensor, actuator or network device a node is
 * (the type byte of a node data report and of a node record).
 */
enum meshlink_node_type {
    MESHLINK_NODE_TEMPERATURE = 0x01,
    MESHLINK_NODE_HUMIDITY = 0x02,
    MESHLINK_NODE_LIGHT = 0x03,
    MESHLINK_NODE_RAIN = 0x04,
    MESHLINK_NODE_DISTANCE = 0x05,
    MESHLINK_NODE_GAS = 0x06, /**< fuel gas sensor */
    MESHLINK_NODE_SMOKE = 0x07,
    MESHLINK_NODE_FLAME = 0x08,
    MESHLINK_NODE_PRESENCE = 0x09, /**< the security node: an infrared presence sensor */
    MESHLINK_NODE_VOICE = 0x0A,
    MESHLINK_NODE_CONTROL_B = 0x0B,
    MESHLINK_NODE_CONTROL_A = 0x0C,
    MESHLINK_NODE_REMOTE = 0x0D,
    MESHLINK_NODE_IC_CARD = 0x0E,
    MESHLINK_NODE_ROUTER = 0xF0,
    MESHLINK_NODE_COORDINATOR = 0xF1
};

/* ------------------------------------------------------------------------ */
/* Registration with the gateway daemon                                     */
/* ------------------------------------------------------------------------ */

/**
 * One registration with the gateway daemon. Opaque: created by
 * meshlink_register(), owned by the library, released by
 * meshlink_unregister().
 */
typedef struct meshlink_handle meshlink_handle;

/*
 * Callback types. All callbacks of one registration:
 *  - run on that registration's event thread, never on the caller's thread;
 *  - run one at a time, in the order the daemon's messages arrived, each to
 *    completion before the next message is handled;
 *  - receive the registration's `user` pointer first (never dereferenced by
 *    the library);
 *  - are called with no lock of the library held.
 *
 * Inside a callback a program may call any function of this library:
 *  - meshlink_unregister() of the callback's own registration returns -1
 *    and does nothing (it would wait for itself); unregister from another
 *    thread, or from a callback of another registration, instead;
 *  - meshlink_unregister() of another registration returns at once without
 *    waiting for that registration's thread (which may itself be waiting
 *    in a callback for this one, e.g. two registrations unregistering each
 *    other): once the call has returned, at most one callback of that
 *    registration still starts or runs, the one its thread had already
 *    taken up (an event it was entering or running, or on_closed for an
 *    end it had already seen); no other follows. The call says good-bye;
 *    that thread releases the handle when it ends;
 *  - query and control calls and meshlink_register() may be used freely.
 * A callback that blocks delays the events behind it and a pending
 * meshlink_unregister() of its registration called from outside callbacks.
 *
 * The library sees only its own threads. A thread of another library, also
 * one inside that library's callback, counts as outside any callback: its
 * meshlink_unregister() waits for a callback of the registration that is
 * running. So a cycle of waits through another library is not seen and
 * never ends: e.g. a reader driver's callback calls meshlink_unregister()
 * while this registration's callback calls that driver's unregister (which
 * waits for the reader's callback to return); both wait for ever. Break
 * such a cycle on one side: hand the unregister to another thread (e.g. a
 * queued call to the program's main loop) and do not wait for it inside
 * the callback. Once that call returns, its usual promise holds.
 *
 * Byte areas (`ident`, `points`, `data`) belong to the library and are valid
 * only until the callback returns.
 */

/**
 * A node identified itself (message 0x82).
 * @param addr   node address
 * @param aux    second 16-bit value of the node, passed on unchanged
 * @param ident  8 identifier bytes (all zero when the message had none)
 */
typedef void (*meshlink_ident_cb)(void *user, uint16_t addr, uint16_t aux, unsigned char *ident);

/**
 * A node described its points (message 0x83).
 * @param point_count  number of point descriptors
 * @param points       3 * point_count bytes, three per point, in order
 *                     (missing descriptor bytes are 0)
 */
typedef void (*meshlink_points_cb)(void *user, uint16_t addr, int point_count,
                                   unsigned char *points);

/**
 * A node reported data (message 0x84).
 * @param desc0      first one-byte field of the report (0..255)
 * @param node_type  node type code of the reporting node (0..255), e.g.
 *                   6 gas, 9 security (presence)
 * @param desc2      third one-byte field of the report (0..255)
 * @param data       the decoded data bytes at its start; always at least one
 *                   readable byte, which is 0 for a report without data;
 *                   bytes after the first `len` carry no meaning
 * @param len        number of decoded data bytes (0 or more)
 */
typedef void (*meshlink_data_cb)(void *user, uint16_t addr, int desc0, int node_type, int desc2,
                                 char *data, int len);

/** A node announced its address (message 0x85). */
typedef void (*meshlink_addr_cb)(void *user, uint16_t addr);

/**
 * The registration's connection ended without meshlink_unregister(): the
 * daemon closed it, a read failed, urgent (out-of-band) data arrived, or the
 * daemon sent something that is not a message. Called at most once; no event follows it. The handle
 * stays valid until meshlink_unregister(), which then only releases it.
 */
typedef void (*meshlink_closed_cb)(void *user);

/**
 * Registers with the gateway daemon and starts the registration's event
 * thread.
 *
 * @param host  host name or dotted-quad IPv4 address of the daemon; NULL or
 *              "" means MESHLINK_DEFAULT_HOST. Port MESHLINK_PORT.
 * @param on_ident, on_points, on_data, on_addr, on_closed
 *              callbacks, each may be NULL (events without a callback are
 *              read and dropped)
 * @param user  handed first to every callback
 * @return a new handle, or NULL when the daemon cannot be reached within 3 s
 *         (no address, refused, time-out), the handshake fails (not sent, no
 *         reply within 3 s, connection closed, reply not a status message)
 *         or the event thread cannot be started. On failure nothing is left
 *         open. For a numeric address it blocks for at most 3 s to
 *         connect plus 3 s for the whole answer, however slowly it trickles
 *         in and whatever signals the program receives. A host name is
 *         first looked up with getaddrinfo(), which is not bounded by the
 *         library: the lookup takes as long as the system's resolver.
 */
MESHLINK_API meshlink_handle *meshlink_register(const char *host, meshlink_ident_cb on_ident,
                                                meshlink_points_cb on_points,
                                                meshlink_data_cb on_data, meshlink_addr_cb on_addr,
                                                meshlink_closed_cb on_closed, void *user);

/**
 * Ends a registration and releases its handle. Each handle is
 * unregistered exactly once.
 *
 * Called from outside any callback: says good-bye to the daemon when the
 * connection is still open and ends the event thread (waiting for a
 * callback that is running to return), waiting at most 3 s in all for the
 * whole answer, closes the connection and releases the handle. When it
 * returns no callback of this registration runs any more and `handle` must
 * not be used again. The 3 s bound the daemon's answer; the wait for a
 * running callback has none (a callback that waits for the caller, also
 * through another library, never lets it return: see the callback rules).
 *
 * Called from a callback of another registration: see the callback rules
 * above (returns 0 at once; the handle must not be used again).
 *
 * Called from a callback of the same registration: returns -1 and does
 * nothing.
 *
 * @return 0; -1 for a NULL handle or a call from the registration's own
 *         event thread.
 */
MESHLINK_API int meshlink_unregister(meshlink_handle *handle);

/**
 * Checks who runs the daemon before it is trusted. The daemon listens on an
 * unprivileged port, which any local user could have taken first; with a
 * check set, every connection the library makes (registrations and query
 * and control calls) is checked right after it is made, before a byte goes
 * out: the kernel's socket diagnostics tell which user owns the daemon's
 * end, and `check` decides. A refused connection is closed at once and the
 * call fails as if the daemon could not be reached.
 *
 * @param check  called with `user` and the owner's user id, or -1 when the
 *               kernel cannot tell (no socket diagnostics, a daemon on
 *               another machine); returns nonzero to trust the daemon, 0 to
 *               refuse it. Runs on the thread that makes the connection, so
 *               it must be thread-safe; it must not block or call this
 *               library. NULL (the default) trusts every daemon.
 * @param user   handed to `check`
 *
 * Process-wide; a call replaces the check for connections made after it.
 */
typedef int (*meshlink_peer_check_cb)(void *user, long owner);
MESHLINK_API void meshlink_set_peer_check(meshlink_peer_check_cb check, void *user);

/**
 * Text of a status code: 0 "No Error", 1 "Connect Error", 2 "Connect
 * Timeout", any other value "Unknown error!". The text is constant and is
 * not released by the caller.
 */
MESHLINK_API const char *meshlink_strerror(int code);

/* ------------------------------------------------------------------------ */
/* Node records                                                             */
/* ------------------------------------------------------------------------ */

/**
 * One node description. Field order and widths are part of the interface.
 * A record owns its `points` block (3 * point_count bytes). A record whose
 * point_count is 0 or less has no descriptors; its `points` is NULL or an
 * empty block.
 */
typedef struct meshlink_node {
    uint16_t addr; /**< node network address */
    uint16_t aux; /**< second 16-bit value, passed on unchanged */
    uint8_t ident[8]; /**< node identifier bytes, in the order written */
    int32_t point_count; /**< number of point descriptors */
    uint8_t *points; /**< 3 * point_count descriptor bytes, or NULL */
} meshlink_node;

/**
 * Copies a record with its own copy of the descriptors.
 * @return a new record (release with meshlink_delete_node()), or NULL for a
 *         NULL node. A source with point_count 0 or less, or without a
 *         points block, gives a copy with point_count 0 and points NULL.
 */
MESHLINK_API meshlink_node *meshlink_node_dup(const meshlink_node *node);

/**
 * Copies an array of `count` records as meshlink_node_dup() does.
 * @return a new array (release with meshlink_delete_node_list(array, count)),
 *         or NULL when list is NULL or count is 0 or less.
 */
MESHLINK_API meshlink_node *meshlink_node_list_dup(const meshlink_node *list, int count);

/** Releases a record and its descriptor block. NULL does nothing. */
MESHLINK_API void meshlink_delete_node(meshlink_node *node);

/**
 * Releases the descriptor blocks of the first `count` records of an array,
 * then the array. Give the count that came with the array. NULL does
 * nothing.
 */
MESHLINK_API void meshlink_delete_node_list(meshlink_node *list, int count);

/* ------------------------------------------------------------------------ */
/* Query and control calls                                                  */
/* ------------------------------------------------------------------------ */
/*
 * Each call connects to `host` (a host name or dotted-quad address; must not
 * be NULL, and "" fails: there is no default host here) on MESHLINK_PORT,
 * sends one request, waits at most 3 s for the connection and 3 s in all for
 * the whole reply (however slowly it trickles in, whatever signals arrive),
 * closes the connection and returns. Failures are silent and leave
 * nothing open. `type`, `sel` and `point` are one-byte selectors (0..255);
 * a node type code is e.g. 6 gas, 9 security.
 */

/**
 * Asks for the description of the node at `addr`.
 * @return a new record (release with meshlink_delete_node()), or NULL.
 */
MESHLINK_API meshlink_node *meshlink_getNode_byAddr(const char *host, uint16_t addr);

/**
 * Asks for the description of a node by node type code and selector.
 * @return a new record (release with meshlink_delete_node()), or NULL.
 */
MESHLINK_API meshlink_node *meshlink_getNode_byType(const char *host, int type, int sel);

/**
 * Asks for the descriptions of all nodes.
 * @param list  out, must not be NULL: receives a new array (release with
 *              meshlink_delete_node_list(*list, result)) when the result is
 *              above 0; NULL when the daemon reported 0 nodes or none;
 *              left untouched when no node list arrived.
 * @return the number of records, 0 or less when the daemon reported none,
 *         -1 on failure.
 */
MESHLINK_API int meshlink_getAllNode(const char *host, meshlink_node **list);

/**
 * Sends `len` bytes to point `point` of the node at `addr`.
 * At most 511 bytes are carried; longer data fail the call.
 * @return 0 when the daemon answered with a status (whatever its code), -1
 *         otherwise.
 */
MESHLINK_API int meshlink_sendNode_byPoint(const char *host, uint16_t addr, int point,
                                           const unsigned char *data, int len);

/** Like meshlink_sendNode_byPoint(), addressing by node type and selector. */
MESHLINK_API int meshlink_sendNode_byType(const char *host, int type, int sel,
                                          const unsigned char *data, int len);

/**
 * Asks for the data of point `point` of the node at `addr`.
 * @param out  may be NULL; otherwise set to NULL first, and on success to a
 *             new buffer (release with free()) holding the data bytes at its
 *             start
 * @return the number of data bytes, or -1.
 */
MESHLINK_API int meshlink_getNodeData_byPoint(const char *host, uint16_t addr, int point,
                                              unsigned char **out);

/** Like meshlink_getNodeData_byPoint(), addressing by node type and selector. */
MESHLINK_API int meshlink_getNodeData_byType(const char *host, int type, int sel,
                                             unsigned char **out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MESHLINK_MESHLINK_H */
