/* SPDX-License-Identifier: MIT */
/*
 * The monitor lifecycle shared by the streaming readers of libtagreader (125 kHz reader, scan
 * gun, 900 MHz multi-tag monitor), with two drivers at once: each has its own registrations,
 * all share one lock and one thread-local "the run this thread calls back for". A callback may
 * unregister its own driver, the other driver, both, or register its own again; a program
 * thread registers or unregisters either driver at the same moment, and a second program
 * thread unregisters.
 *
 * Mirrors tagreader/src/reader_monitor.cpp:
 *   end_runs          ReaderMonitor::end_runs()   (stop the current run; join a stopped run
 *                                                   outside the lock, or wait for the thread
 *                                                   that ends it; close the caller's own
 *                                                   stopped run's device at once)
 *   would_cycle       ReaderMonitor::wait_would_cycle()
 *   start             ReaderMonitor::start()
 *   stop_all          ReaderMonitor::stop()
 *   monitor           ReaderMonitor::thread_main() with a driver's body (read, call back)
 * and the drivers' register / unregister calls in stream_driver.cpp (125 kHz reader, scan gun) and
 * rfid_900M_monitor.cpp, which are these two calls.
 *
 * Abstractions: the shared lock is one bit taken by a blocking test-and-set; the condition
 * variable wait is a wait, with the lock released, until the awaited run has ended (the code
 * wakes on every end and looks again, which adds only idle turns); join is a wait for the
 * thread's end flag; the cycle search, done under the lock in the code, is one atomic step;
 * a run's body is "read one record (the device must be open), call back", and a read may
 * also fail (a hang-up); the thread-local is the parameter `self` of the calls a monitor
 * thread makes. Each callback acts on its first call only.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks that spin finds each):
 */
/* mutant: JOIN_UNDER_LOCK */      /* join while holding the lock: a callback that unregisters deadlocks */
/* mutant: NO_WAIT_FOR_ENDING */   /* do not wait for a run another thread (or its callback) ends: a callback after return */
/* mutant: NO_STOP_ON_START */     /* register starts a thread beside the current one */
/* mutant: WAIT_IN_CYCLE */        /* wait even when the awaited callback waits for the caller: two callbacks unregistering each other's driver deadlock */
/* mutant: FOREIGN_SELF */         /* skip the wait whenever the caller's own run (of any driver) is stopped: another driver's callback runs after unregister returned */
/* mutant: CLOSE_BEFORE_JOIN */    /* close the device before joining its reader thread */
/* mutant: NAME_ONLY */            /* a callback's own run stopped by another thread keeps its device: the callback's register cannot open it */

#define RUNS 4            /* run ids 1..3: one run more than the two at the start; 0 is none */
#define DRIVERS 2
#define NOTHING 0
#define UNREG_OWN 1
#define UNREG_OTHER 2
#define UNREG_OWN_THEN_OTHER 3
#define REREG 4
#define NONE 0            /* MonitorRun::Ender */
#define JOINER 1
#define SELF 2

bool locked;              /* the lock shared by every lifecycle */
byte current[DRIVERS];    /* current_ of each driver */
byte next_run = 3;        /* runs 1 (driver 0) and 2 (driver 1) exist at the start */
byte drv[RUNS];           /* the driver of each run */
bool stop[RUNS];
bool ending[RUNS];        /* in ending_ of its driver */
byte ender[RUNS];
byte waiting_in[RUNS];    /* 0, or 1 + the driver whose runs the run's thread waits for */
bool done[RUNS];          /* the thread has ended (join returns) */
bool dev_open[RUNS];
bool in_cb[RUNS];
bool reach[RUNS];         /* scratch of the cycle search */
byte floor[DRIVERS];      /* runs of the driver below it must not call back any more */
byte calls_out = 0;       /* program calls in progress (for the ltl claim) */

inline lock_m()   { atomic { !locked -> locked = true } }
inline unlock_m() { locked = false }

#define alive_in(r, d) (drv[r] == (d) && (current[d] == (r) || ending[r]))

/* cyc := a thread of run self, waiting for the runs of driver d, would wait for itself. */
inline would_cycle(d, self, cyc, i, j, more) {
    atomic {
        cyc = false;
        i = 1;
        do
        :: i < RUNS -> reach[i] = (self != 0 && i != self && alive_in(i, d)); i++
        :: else -> break
        od;
        more = (self != 0);
        do
        :: more ->
            more = false;
            i = 1;
            do
            :: i < RUNS ->
                if
                :: reach[i] && waiting_in[i] != 0 ->
                    j = 1;
                    do
                    :: j < RUNS ->
                        if
                        :: j != i && !reach[j] && alive_in(j, waiting_in[i] - 1) -> reach[j] = true; more = true
                        :: else -> skip
                        fi;
                        j++
                    :: else -> break
                    od
                :: else -> skip
                fi;
                i++
            :: else -> break
            od
        :: else -> break
        od;
        if :: self != 0 -> cyc = reach[self] :: else -> skip fi;
        i = 1;
        do
        :: i < RUNS -> reach[i] = false; i++
        :: else -> break
        od
    }
}

/* Stops every run of driver d and waits for each but the caller's own; gave: the caller
 * stopped waiting because the runs left wait for it. Returns with the lock held. */
inline end_runs(d, self, t, gave, i, j, more) {
    gave = false;
    do
    :: true ->
        atomic {                     /* all under the lock: one step */
        if
        :: current[d] != 0 ->
            t = current[d];
            current[d] = 0;
            stop[t] = true;
            ending[t] = true
        :: else -> skip
        fi;
        if
        :: self != 0 && drv[self] == d && ending[self] ->
#if defined(NAME_ONLY)
            if
            :: ender[self] == NONE -> dev_open[self] = false; ender[self] = SELF
            :: else -> skip
            fi
#else
            dev_open[self] = false;
            if :: ender[self] == NONE -> ender[self] = SELF :: else -> skip fi
#endif
        :: else -> skip
        fi;
        t = 0;
        i = 1;
        do
        :: i < RUNS && t == 0 -> if :: ending[i] && drv[i] == d && i != self -> t = i :: else -> skip fi; i++
        :: else -> break
        od;
        i = 0
        };
        if
        :: t == 0 -> break
        :: else -> skip
        fi;
#if defined(FOREIGN_SELF)
        if
        :: ender[t] != NONE && self != 0 && stop[self] -> break
        :: else -> skip
        fi;
#endif
#if !defined(WAIT_IN_CYCLE)
        would_cycle(d, self, gave, i, j, more);
        if
        :: gave ->
            atomic {
                i = 1;
                do
                :: i < RUNS ->
                    if :: ending[i] && drv[i] == d && i != self && ender[i] == NONE -> ender[i] = SELF :: else -> skip fi;
                    i++
                :: else -> break
                od;
                i = 0
            };
            break
        :: else -> skip
        fi;
#endif
        if :: self != 0 -> waiting_in[self] = d + 1 :: else -> skip fi;
        if
        :: ender[t] == NONE ->
            ender[t] = JOINER;
#if defined(CLOSE_BEFORE_JOIN)
            dev_open[t] = false;
#endif
#if defined(JOIN_UNDER_LOCK)
            done[t];
#else
            unlock_m();
            done[t];                 /* join, no lock held */
            lock_m();
#endif
            dev_open[t] = false;
            ending[t] = false
        :: else ->
#if defined(NO_WAIT_FOR_ENDING)
            if :: self != 0 -> waiting_in[self] = 0 :: else -> skip fi;
            break;
#endif
            unlock_m();              /* wait, woken when a run ends */
            !ending[t];
            lock_m()
        fi;
        if :: self != 0 -> waiting_in[self] = 0 :: else -> skip fi
    od
}

/* No run of driver d below `below` but self calls back. */
inline check_no_old_callback(d, self, below, i) {
    atomic {
        i = 1;
        do
        :: i < RUNS -> assert(i >= below || i == self || drv[i] != d || !in_cb[i]); i++
        :: else -> break
        od;
        i = 0
    }
}

inline start(d, self, t, gave, n, i, j, more) {
    lock_m();
#if defined(NO_STOP_ON_START)
    gave = false;
#else
    end_runs(d, self, t, gave, i, j, more);
#endif
    /* the device opens only when no run of the driver holds it (flock) */
    atomic {
        n = 0;
        i = 1;
        do
        :: i < RUNS -> if :: drv[i] == d && dev_open[i] -> n = 255 :: else -> skip fi; i++
        :: else -> break
        od;
        i = 0;
        /* registered for real, or refused only when a run that waits for the caller holds it */
        assert(n == 0 || gave)
    };
    if
    :: n == 0 && next_run < RUNS ->
        n = next_run;
        next_run++;
        drv[n] = d;
        dev_open[n] = true;
        current[d] = n;
        run monitor(n, NOTHING)
    :: else -> n = 0
    fi;
    if
    :: !gave && n != 0 -> floor[d] = (floor[d] > n -> floor[d] : n); check_no_old_callback(d, self, n, i)
    :: else -> skip
    fi;
    unlock_m()
}

inline stop_all(d, self, t, gave, i, j, more) {
    lock_m();
    end_runs(d, self, t, gave, i, j, more);
    if
    :: !gave -> floor[d] = next_run; check_no_old_callback(d, self, next_run, i)
    :: else -> skip
    fi;
    unlock_m()
}

proctype monitor(byte me; byte action) {
    byte d = drv[me];
    byte other = 1 - drv[me];
    byte t, n, i, j;
    bool gave, more;
    do
    :: stop[me] -> break
    :: !stop[me] ->
        /* the run reads a record: its device is open while its thread reads */
        assert(dev_open[me]);
        if
        :: stop[me] -> goto ended        /* the driver's deliver() looks at the flag */
        :: else -> skip
        fi;
        atomic {
            assert(me >= floor[d]);      /* no callback after an unregister returned */
            in_cb[me] = true
        }
        /* at most one monitor of the driver reads its device */
        atomic {
            i = 1; n = 0;
            do
            :: i < RUNS -> if :: (i != me && drv[i] == d && dev_open[i] && !stop[i]) -> n++ :: else -> skip fi; i++
            :: else -> break
            od;
            assert(n == 0);
            i = 0
        };
        if
        :: action == UNREG_OWN -> stop_all(d, me, t, gave, i, j, more)
        :: action == UNREG_OTHER -> stop_all(other, me, t, gave, i, j, more)
        :: action == UNREG_OWN_THEN_OTHER -> stop_all(d, me, t, gave, i, j, more); stop_all(other, me, t, gave, i, j, more)
        :: action == REREG -> stop_all(d, me, t, gave, i, j, more); start(d, me, t, gave, n, i, j, more)
        :: else -> skip
        fi;
        action = NOTHING;
        in_cb[me] = false
    :: !stop[me] -> break            /* the read failed: a hang-up */
    od;
ended:
    /* thread_main()'s end */
    atomic {                         /* the lock taken, the state changed, the lock given back */
        !locked;
        if
        :: current[d] == me -> current[d] = 0; stop[me] = true
        :: else -> skip
        fi;
        if :: ender[me] == NONE -> ender[me] = SELF :: else -> skip fi;
        if
        :: ender[me] == SELF -> dev_open[me] = false; ending[me] = false
        :: else -> skip
        fi
    };
    done[me] = true
}

proctype program() {
    byte t, n, i, j;
    bool gave, more;
    calls_out++;
    if
    :: stop_all(0, 0, t, gave, i, j, more)
    :: stop_all(1, 0, t, gave, i, j, more)
    :: start(0, 0, t, gave, n, i, j, more)
    fi;
    calls_out--;
    calls_out++;
    stop_all(0, 0, t, gave, i, j, more);   /* and unregister both at the end */
    stop_all(1, 0, t, gave, i, j, more);
    calls_out--;
    /* nothing reads a device any more */
    atomic {
        i = 1;
        do
        :: i < RUNS -> assert(!in_cb[i] && (stop[i] || !dev_open[i])); i++
        :: else -> break
        od
    }
}

/* init is the second program thread too: it unregisters the first driver once. */
init {
    byte a1, a2, t, i, j;
    bool gave, more;
    if
    :: a1 = NOTHING
    :: a1 = UNREG_OWN
    :: a1 = UNREG_OTHER
    :: a1 = UNREG_OWN_THEN_OTHER
    :: a1 = REREG
    fi;
    if
    :: a2 = NOTHING
    :: a2 = UNREG_OWN
    :: a2 = UNREG_OTHER
    fi;
    atomic {
        drv[1] = 0;
        drv[2] = 1;
        dev_open[1] = true;
        dev_open[2] = true;
        current[0] = 1;
        current[1] = 2;
        run monitor(1, a1);
        run monitor(2, a2);
        run program()
    };
    calls_out++;
    stop_all(0, 0, t, gave, i, j, more);
    calls_out--
}

/* Every register or unregister called by a program thread returns. */
ltl calls_return { [] (calls_out > 0 -> <> (calls_out == 0)) }
