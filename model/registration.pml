/* SPDX-License-Identifier: MIT */
/*
 * The registration lifecycle of libmeshlink: two registrations, their
 * event threads, a daemon that sends events, stays silent or closes, and
 * unregister called from outside any callback, from a callback of the other
 * registration (both at once: each unregisters the other) and from a
 * registration's own callback.
 *
 * Mirrors meshlink/src/registration.cpp:
 *   evthread     event_thread() with read_events() and dispatch()
 *   unregister   meshlink_unregister()
 *   finish       finish() (good-bye within its deadline, close, release)
 * and the flags of meshlink_handle in meshlink/src/registration_p.h.
 * The good-bye's wait has a deadline in the code and is one step here.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks
 * that spin finds each one):
 */
/* mutant: JOIN_FROM_CALLBACK */   /* unregister always joins: two callbacks unregistering each other deadlock */
/* mutant: WAKE_AFTER_UNLOCK */    /* the wake-up written after the lock is left: use after free */
/* mutant: NO_FINISHED_CHECK */    /* a finished thread is orphaned: nobody releases the handle */

#define NONE 2          /* caller outside any callback */
#define BY_MAIN 0       /* the main thread unregisters the handle */
#define BY_OTHER 1      /* the other registration's callback unregisters it */

bool running[2];           /* the handle's `run` flag (a keyword here) */
bool locked[2];
bool closing[2];
bool finished[2];
bool orphaned[2];
bool wake[2];
bool freed[2];
bool thread_done[2];
bool outside_returned[2];  /* an unregister from outside callbacks returned */
bool unreg_called[2];
bool calling[2];           /* an unregister of the handle is in progress */
byte role[2];
byte events[2];            /* events the daemon still sends */
bool may_close[2];         /* the daemon may close the connection */
bool try_own[2];           /* the callback tries to unregister its own registration */

inline lock(h)   { atomic { !locked[h] -> locked[h] = true } }
inline unlock(h) { locked[h] = false }

inline finish(h) {
    assert(!freed[h]);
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
#ifndef WAKE_AFTER_UNLOCK
        assert(!freed[h]);
        wake[h] = true;
        unlock(h);
#else
        unlock(h);
        assert(!freed[h]);
        wake[h] = true;
#endif
        if
        :: join -> (thread_done[h]); finish(h)
        :: else -> skip
        fi;
        calling[h] = false;
        result = 0
    fi
}

/* One callback of registration i (an event, or on_closed). */
inline callback(i) {
    assert(!freed[i]);
    assert(!outside_returned[i]);   /* no callback after unregister returned */
    if
    :: role[1 - i] == BY_OTHER && !unreg_called[1 - i] ->
        unregister(1 - i, i, res);
        assert(res == 0)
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
    bool by_daemon, release_here, join;
    byte res;
    do
    :: running[i] ->
        /* poll(): the connection and the wake-up descriptor */
        if
        :: wake[i] -> skip                               /* `run` has fallen */
        :: events[i] > 0 -> events[i]--; callback(i)
        :: may_close[i] -> break                          /* closed, failed, urgent data */
        fi
    :: !running[i] -> break
    od;
    lock(i);
    by_daemon = running[i];
    closing[i] = by_daemon;
    unlock(i);
    if
    :: by_daemon -> callback(i)   /* on_closed */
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
    bool join;
    byte res, i;
    /* Who unregisters each handle, what each daemon does. */
    for (i : 0 .. 1) {
        if :: role[i] = BY_MAIN :: role[i] = BY_OTHER fi;
        if :: may_close[i] = false :: may_close[i] = true fi;
    }
    /* A registration whose callback is to unregister the other gets an
       event for it (unless it is stopped first). */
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
    /* In the end both threads are gone and both handles released, once. */
    (thread_done[0] && thread_done[1]);
    assert(freed[0] && freed[1])
}

/* Every unregister returns, and every unregistered handle is released. */
ltl unregister_returns { [] ((calling[0] -> <> !calling[0]) && (calling[1] -> <> !calling[1])) }
ltl released { [] ((unreg_called[0] -> <> freed[0]) && (unreg_called[1] -> <> freed[1])) }
