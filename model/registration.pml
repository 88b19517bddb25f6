/* SPDX-License-Identifier: MIT */
/*
 * The registration lifecycle of libmeshlink: two registrations, their
 * event threads, a daemon that sends events, stays silent or closes, and
 * answers the good-bye or not, and unregister called from outside any
 * callback, from a callback of the other registration (both at once: each
 * unregisters the other) and from a registration's own callback.
 *
 * Mirrors meshlink/src/registration.cpp:
 *   evthread      event_thread() with read_events(), deliver_buffered()
 *                 and dispatch()
 *   unregister    meshlink_unregister() with wait_finished()
 *   finish        finish() (takes the good-bye's answer, closes, releases)
 * and the flags of meshlink_handle in meshlink/src/registration_p.h.
 * Abstractions: the handle's mutex is `locked`; waiting on finished_cv is
 * a guard on `finished` that may instead give up at any moment (the 3 s
 * deadline); the wait for the answer in finish() has a deadline in the
 * code and is one step here; the socket is `fd_open` (closed by the thread
 * when the daemon ended the connection, or by finish()), and the thread's
 * poll() wakes on an event, the daemon's end, the good-bye's answer or
 * the shut-down of the reading side.
 *
 * Properties: no callback after an unregister from outside callbacks has
 * returned; after an unregister from the other registration's callback has
 * returned, at most one callback (the one already taken up) starts; no
 * use of a released handle or of a closed socket; every unregister
 * returns; every handle is released exactly once.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks
 * that spin finds each one):
 */
/* mutant: JOIN_FROM_CALLBACK */   /* unregister always joins: two callbacks unregistering each other deadlock */
/* mutant: WAKE_AFTER_UNLOCK */    /* the orphan's shut-down after the lock is left: use after free */
/* mutant: NO_FINISHED_CHECK */    /* a finished thread is orphaned: nobody releases the handle */
/* mutant: NO_SHUTDOWN_ON_SILENCE */ /* no shut-down when the answer does not come: unregister hangs */
/* mutant: IGNORE_CLOSING */       /* good-bye and shut-down on a socket the thread closed */
/* mutant: NO_RUN_RECHECK */       /* the messages of one read delivered without checking `run` before each: callbacks after a cross unregister returned */

#define NONE 2          /* caller outside any callback */
#define BY_MAIN 0       /* the main thread unregisters the handle */
#define BY_OTHER 1      /* the other registration's callback unregisters it */

bool running[2];           /* the handle's `run` flag (a keyword here) */
bool locked[2];
bool closing[2];
bool finished[2];
bool orphaned[2];
bool fd_open[2];           /* the registration's socket */
bool bye[2];               /* the good-bye went out */
bool shut[2];              /* the socket's reading side is shut down */
bool freed[2];
bool thread_done[2];
bool outside_returned[2];  /* an unregister from outside callbacks returned */
bool cross_returned[2];    /* an unregister from the other registration's callback returned */
byte late[2];              /* callbacks started after cross_returned */
bool unreg_called[2];
bool calling[2];           /* an unregister of the handle is in progress */
byte role[2];
byte events[2];            /* events the daemon still sends */
bool may_close[2];         /* the daemon may close the connection */
bool answers[2];           /* the daemon answers the good-bye */
bool try_own[2];           /* the callback tries to unregister its own registration */

inline lock(h)   { atomic { !locked[h] -> locked[h] = true } }
inline unlock(h) { locked[h] = false }

/* finish(): the answer's wait is one step; close; release. */
inline finish(h) {
    assert(!freed[h]);
    fd_open[h] = false;
    freed[h] = true
}

/* meshlink_unregister(h) called on thread `caller` (NONE: outside callbacks). */
inline unregister(h, caller, result) {
    if
    :: caller == h -> result = 255   /* -1: from its own callback */
    :: else ->
        assert(!freed[h]);
        calling[h] = true;
        unreg_called[h] = true;
        lock(h);
        running[h] = false;
#if defined(JOIN_FROM_CALLBACK)
        join = true;
#elif defined(NO_FINISHED_CHECK)
        join = (caller == NONE);
#else
        join = (caller == NONE) || finished[h];
#endif
        orphaned[h] = !join;
#ifdef IGNORE_CLOSING
        open = true;
#else
        open = !closing[h];
#endif
        if
        :: open -> assert(fd_open[h]); bye[h] = true
        :: else -> skip
        fi;
        if
        :: !join ->
#ifndef WAKE_AFTER_UNLOCK
            if
            :: open -> assert(!freed[h] && fd_open[h]); shut[h] = true
            :: else -> skip
            fi;
            unlock(h)
#else
            unlock(h);
            if
            :: open -> assert(!freed[h] && fd_open[h]); shut[h] = true
            :: else -> skip
            fi
#endif
        :: else ->
            if
            :: open ->
                /* wait_finished(): the wait leaves the lock; it ends when
                   the thread is finished or, at any moment, at the
                   deadline */
                unlock(h);
                if
                :: finished[h] -> lock(h)
                :: lock(h)
                fi;
#ifndef NO_SHUTDOWN_ON_SILENCE
                if
                :: !finished[h] -> assert(fd_open[h]); shut[h] = true
                :: else -> skip
                fi;
#endif
                unlock(h)
            :: else -> unlock(h)
            fi;
            (thread_done[h]);   /* pthread_join */
            finish(h)
        fi;
        calling[h] = false;
        result = 0
    fi
}

/* One callback of registration i (an event, or on_closed). */
inline callback(i) {
    assert(!freed[i]);
    assert(!outside_returned[i]);   /* no callback after unregister returned */
    d_step {
        if
        :: cross_returned[i] -> late[i]++
        :: else -> skip
        fi;
        assert(late[i] <= 1)        /* only the one already taken up */
    }
    if
    :: role[1 - i] == BY_OTHER && !unreg_called[1 - i] ->
        unregister(1 - i, i, res);
        assert(res == 0);
        cross_returned[1 - i] = true
    :: else -> skip
    fi;
    if
    :: try_own[i] ->
        unregister(i, i, res);
        assert(res == 255)
    :: else -> skip
    fi
}

proctype evthread(byte i) {
    bool by_daemon, release_here, join, open;
    byte res;
    do
    :: running[i] ->
        /* poll() on the socket alone */
        if
        :: (bye[i] && answers[i]) || shut[i] -> skip    /* woken by unregister */
        :: events[i] > 0 ->
            /* one read takes every pending event; deliver_buffered() */
            do
#ifdef NO_RUN_RECHECK
            :: events[i] > 0 -> events[i]--; callback(i)
#else
            :: events[i] > 0 && running[i] -> events[i]--; callback(i)
#endif
            :: else -> break
            od
        :: may_close[i] -> break                          /* closed, failed, urgent data */
        fi
    :: !running[i] -> break
    od;
    lock(i);
    by_daemon = running[i];
    closing[i] = by_daemon;
    unlock(i);
    if
    :: by_daemon ->
        callback(i);   /* on_closed */
        assert(fd_open[i]);
        fd_open[i] = false
    :: else -> skip
    fi;
    lock(i);
    release_here = orphaned[i];
    finished[i] = !release_here;
    unlock(i);
    if
    :: release_here -> finish(i)
    :: else -> skip
    fi;
    thread_done[i] = true
}

init {
    bool join, open;
    byte res, i;
    /* Who unregisters each handle, what each daemon does. */
    for (i : 0 .. 1) {
        if :: role[i] = BY_MAIN :: role[i] = BY_OTHER fi;
        if :: may_close[i] = false :: may_close[i] = true fi;
        if :: answers[i] = false :: answers[i] = true fi;
        fd_open[i] = true
    }
    /* A registration whose callback is to unregister the other gets an
       event for it (unless it is stopped first); two events may come in
       one read. */
    for (i : 0 .. 1) {
        if
        :: role[1 - i] == BY_OTHER -> if :: events[i] = 1 :: events[i] = 2 fi
        :: else -> if :: events[i] = 0 :: events[i] = 1 fi
        fi
    }
    if :: try_own[0] = true :: skip fi;
    running[0] = true;
    running[1] = true;
    atomic { run  evthread(0); run evthread(1) }
    for (i : 0 .. 1) {
        if
        :: role[i] == BY_MAIN ->
            unregister(i, NONE, res);
            assert(res == 0);
            outside_returned[i] = true
        :: else -> skip
        fi
    }
    /* A handle left to the other registration's callback, when that
       registration ended without one, is unregistered here at last. */
    for (i : 0 .. 1) {
        if
        :: role[i] == BY_OTHER ->
            (unreg_called[i] || thread_done[1 - i]);
            if
            :: !unreg_called[i] ->
                unregister(i, NONE, res);
                outside_returned[i] = true
            :: else -> skip
            fi
        :: else -> skip
        fi
    }
    /* In the end both threads are gone and both handles released, once,
       their sockets closed. */
    (thread_done[0] && thread_done[1]);
    assert(freed[0] && freed[1] && !fd_open[0] && !fd_open[1])
}

/* Every unregister returns, and every unregistered handle is released. */
ltl unregister_returns { [] ((calling[0] -> <> !calling[0]) && (calling[1] -> <> !calling[1])) }
ltl released { [] ((unreg_called[0] -> <> freed[0]) && (unreg_called[1] -> <> freed[1])) }
