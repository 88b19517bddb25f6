/* SPDX-License-Identifier: MIT */
/*
 * The monitor lifecycle shared by the streaming readers of libtagreader (125 kHz reader, scan
 * gun, 900 MHz multi-tag monitor): one registration's thread calls back; its callback may
 * unregister or register again; a program thread registers or unregisters at the same moment,
 * and a second program thread unregisters.
 *
 * Mirrors tagreader/src/reader_monitor.cpp:
 *   end_runs     ReaderMonitor::end_runs()   (stop the current run, join outside the lock,
 *                                              wait for runs other threads are ending)
 *   start        ReaderMonitor::start()
 *   stop         ReaderMonitor::stop()
 *   monitor      ReaderMonitor::thread_main() with a driver's body (read, call back)
 * and the drivers' register / unregister calls in rfid_125K.cpp, rfid_scan_gun.cpp and
 * rfid_900M_monitor.cpp, which are these two calls.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks that spin finds each):
 */
/* mutant: JOIN_UNDER_LOCK */      /* join while holding the lock: a callback that unregisters deadlocks */
/* mutant: NO_WAIT_FOR_ENDING */   /* do not wait for a run another thread (or its callback) ends: a callback after return */
/* mutant: NO_STOP_ON_START */     /* register starts a thread beside the current one */

#define RUNS 4            /* run ids 1..3; 0 is none */
#define NOTHING 0
#define UNREG 1
#define REREG 2

bool locked;              /* ReaderMonitor::mutex_ */
byte current;             /* current_ */
byte ending;              /* ending_ */
byte next_run = 2;        /* run 1 exists at the start */
bool stop[RUNS];
bool detached[RUNS];
bool done[RUNS];          /* the thread has ended (join returns) */
bool dev_open[RUNS];
bool in_cb[RUNS];
byte floor = 0;           /* runs below it must not call back any more */
byte calls_out = 0;       /* program calls in progress (for the ltl claim) */

inline lock_m()   { atomic { !locked -> locked = true } }
inline unlock_m() { locked = false }

/* Ends every run but the caller's own (self: run id of a monitor thread, 0 for a program
 * thread). Returns with the lock held. */
inline end_runs(self, r) {
    do
    :: current != 0 ->
        r = current;
        current = 0;
        stop[r] = true;
        ending++;
        if
        :: r == self ->              /* from its callback: close now, the thread ends itself */
            detached[r] = true;
            dev_open[r] = false
        :: else ->
#if defined(JOIN_UNDER_LOCK)
            done[r];
            dev_open[r] = false;
            ending--
#else
            unlock_m();
            done[r];                 /* join, no lock held */
            dev_open[r] = false;
            lock_m();
            ending--
#endif
        fi
    :: current == 0 && ending > 0 && !(self != 0 && stop[self]) ->
#if defined(NO_WAIT_FOR_ENDING)
        break
#else
        unlock_m();                  /* ended_.wait() */
        (ending == 0 || current != 0);
        lock_m()
#endif
    :: else -> break
    od
}

/* Every run below `below` has ended its calling back. */
inline check_no_old_callback(below, i) {
    i = 1;
    do
    :: i < RUNS -> assert(i >= below || !in_cb[i]); i++
    :: else -> break
    od
}


inline start(self, r, n, i) {
    lock_m();
#if defined(NO_STOP_ON_START)
    skip;
#else
    end_runs(self, r);
#endif
    /* the device opens only when no run holds it (flock) */
    i = 1;
    n = 0;
    do
    :: i < RUNS -> if :: dev_open[i] -> n = 255 :: else -> skip fi; i++
    :: else -> break
    od;
    if
    :: n == 0 && next_run < RUNS ->
        n = next_run;
        next_run++;
        dev_open[n] = true;
        current = n;
        run monitor(n, NOTHING)
    :: else -> n = 0
    fi;
    if
    :: self == 0 && n != 0 -> floor = (floor > n -> floor : n); check_no_old_callback(n, i)
    :: else -> skip
    fi;
    unlock_m()
}

inline stop_all(self, r, i) {
    lock_m();
    end_runs(self, r);
    if
    :: self == 0 -> floor = next_run; check_no_old_callback(next_run, i)
    :: else -> skip
    fi;
    unlock_m()
}

proctype monitor(byte me; byte action) {
    byte r, n, i;
    do
    :: stop[me] -> break
    :: !stop[me] ->
        /* the run reads a record and calls back */
        atomic {
            assert(me >= floor);     /* no callback after an unregister returned */
            in_cb[me] = true
        }
        /* at most one monitor reads the device */
        i = 1; n = 0;
        do
        :: i < RUNS -> if :: (i != me && dev_open[i] && !stop[i]) -> n++ :: else -> skip fi; i++
        :: else -> break
        od;
        assert(n == 0);
        if
        :: action == UNREG -> action = NOTHING; stop_all(me, r, i)
        :: action == REREG -> action = NOTHING; stop_all(me, r, i); start(me, r, n, i)
        :: else -> skip
        fi;
        in_cb[me] = false
    :: !stop[me] -> break            /* the read failed: a hang-up */
    od;
    /* thread_main()'s end */
    lock_m();
    if
    :: current == me -> current = 0; stop[me] = true; dev_open[me] = false
    :: else -> if :: detached[me] -> ending-- :: else -> skip fi
    fi;
    unlock_m();
    done[me] = true
}

proctype program() {
    byte r, n, i;
    calls_out++;
    if
    :: stop_all(0, r, i)
    :: start(0, r, n, i)
    fi;
    calls_out--;
    calls_out++;
    stop_all(0, r, i);               /* and unregister at the end */
    calls_out--;
    /* nothing reads the device any more */
    i = 1;
    do
    :: i < RUNS -> assert(!in_cb[i] && (stop[i] || !dev_open[i])); i++
    :: else -> break
    od
}

/* init is the second program thread too: it unregisters once (fewer processes for the
 * fairness search). */
init {
    byte action, r, i;
    if
    :: action = NOTHING
    :: action = UNREG
    :: action = REREG
    fi;
    atomic {
        dev_open[1] = true;
        current = 1;
        run monitor(1, action);
        run program()
    };
    calls_out++;
    stop_all(0, r, i);
    calls_out--
}

/* Every register or unregister called by a program thread returns. */
ltl calls_return { [] (calls_out > 0 -> <> (calls_out == 0)) }
