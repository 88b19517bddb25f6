/* SPDX-License-Identifier: MIT */
/*
 * The 900 MHz reader's line while a registration streams: the monitor thread reads the tag
 * stream, a command writes its frame and waits for its answer (on another thread, or on the
 * monitor thread itself when the tag callback issues it), and an unregistration closes the
 * line. Whichever thread reads cuts the units, under one lock.
 *
 * Mirrors tagreader/src/rfid_900M_line.cpp:
 *   monitor      line_monitor() and deliver_queued()  (reads unless a command reads; delivers
 *                queued records; the callback may issue a command)
 *   command_body attempt() with receive_shared()  (arm, write, read and cut, overall limit;
 *                on the monitor thread the run's end also ends the wait)
 *   closer       line_close()        (fails a waiting command, closes after its io)
 *   cut          UhfLineCutter::feed() in rfid_900M_decoder.cpp (a whole answer frame between
 *                two records goes to the armed command, and is dropped when no command waits;
 *                a start answer stays the stream's)
 *
 * Abstractions: the line carries whole units: a record, a record whose first byte is 0xE0 or
 * 0xE4 (not a whole answer frame), the command's answer, a late answer (its command gave up
 * earlier), a late answer to a start command. A late answer is sent only while no command is
 * armed: one that arrives while a command waits is that command's to test, and its code check
 * refuses it (an attempt more), which the model leaves out. The locks are bits taken by a
 * blocking test-and-set; the wake-up descriptors are flags; one command is modelled, on a
 * program thread or from the callback.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks that spin finds each):
 */
/* mutant: HEADER_IS_ANSWER */      /* any header byte between records starts the answer: a record is taken for it */
/* mutant: START_TO_COMMAND */      /* the late start answer is given to the waiting command */
/* mutant: NO_OVERALL_LIMIT */      /* the wait restarts with every byte: a trickling reader holds the command forever */
/* mutant: CALLBACK_READS_DIRECT */ /* a command from the callback reads the line itself, past the cutter: records are swallowed */
/* mutant: LATE_ANSWER_TO_STREAM */ /* an answer nobody waits for stays in the tag stream: it reaches the callback as records */
/* mutant: WRITE_BEFORE_ARM */      /* the command writes its frame before it arms: its answer may be cut as no one's */
/* mutant: CLOSE_IN_USE */          /* the line closes without waiting for the command that uses it */

mtype = { REC, REC_HDR, ANS, LATE, START };

#define LIMIT 3                   /* units the command reads before its overall limit ends it */
#if defined(NO_OVERALL_LIMIT)
#define UNDER_LIMIT true
#else
#define UNDER_LIMIT (got < LIMIT)
#endif

chan line = [1] of { mtype };

bool locked;                      /* the line lock */
bool io_locked;                   /* io_mutex: the descriptor stays open while a command uses it */
bool running = true;
bool monitor_alive = true;
bool armed;                       /* a command waits (want_answer) */
bool answered;
bool failed;
bool written;                     /* the command's frame went out */
bool expecting;                   /* written and not yet disarmed: its answer is awaited */
bool poked;                       /* the monitor's wake-up */
bool closed;
mtype answer;
bool queued;                      /* records cut, not yet delivered */
bool waiting;                     /* the command is in its wait (for the ltl claims) */
bool closing;
bool from_callback;               /* the command is issued by the tag callback */
bool answer_queued;               /* an answer went into the tag stream */

inline lock_l()   { atomic { !locked -> locked = true } }
inline unlock_l() { locked = false }

/* The cutter: every unit goes to the armed command, the stream, or nowhere. */
inline cut(tok) {
    /* the command's answer, while it is awaited, is never lost (unless a late answer came
     * first, which the command's code check refuses: a further attempt) */
    assert(tok != ANS || !expecting || (armed && !answered) || answer == LATE);
    if
    :: armed && !answered && (tok == ANS || tok == LATE
#if defined(HEADER_IS_ANSWER)
                              || tok == REC_HDR
#endif
#if defined(START_TO_COMMAND)
                              || tok == START
#endif
                             ) ->
        answer = tok;
        answered = true
    :: else ->
        if
        :: tok == START -> skip   /* the stream realigns on it */
        :: tok == ANS || tok == LATE ->
#if defined(LATE_ANSWER_TO_STREAM)
            queued = true;
            answer_queued = true;
#endif
            skip                  /* a whole answer nobody waits for: no record */
        :: else -> queued = true  /* a record, never lost */
        fi
    fi;
    /* what reaches the callback is records only */
    assert(!answer_queued)
}

proctype reader() {
    do
    :: closed -> break
    :: !closed && nfull(line) -> line!REC
    :: !closed && nfull(line) -> line!REC_HDR
    :: !closed && nfull(line) -> line!START
    :: !closed && nfull(line) && !armed && !expecting -> line!LATE
    :: !closed && nfull(line) && written -> line!ANS; written = false
    od
}

/* One attempt of a command; on_mon: issued from the callback, on the monitor thread. */
inline command_body(on_mon, tok, got, nodev) {
    got = 0;
#if defined(WRITE_BEFORE_ARM)
    atomic { !io_locked -> io_locked = true };
    nodev = closed;
    if
    :: !nodev -> written = true; expecting = true
    :: else -> skip
    fi;
#endif
#if defined(CALLBACK_READS_DIRECT)
    if
    :: !on_mon ->
#endif
        lock_l();
        armed = monitor_alive;
        answered = false;
        failed = false;
        unlock_l();
#if defined(CALLBACK_READS_DIRECT)
    :: else -> skip
    fi;
#endif
#if !defined(WRITE_BEFORE_ARM)
    atomic { !io_locked -> io_locked = true };
    nodev = closed;
    if
    :: !nodev -> written = true; expecting = true
    :: else -> skip
    fi;
#endif
    if
    :: nodev -> failed = true     /* no device: fails at once */
    :: else -> skip
    fi;
    waiting = true;
    do
    :: answered -> break
    :: failed || !monitor_alive && !on_mon -> break
    :: on_mon && !running -> break          /* the run's end wakes its own thread */
#if !defined(NO_OVERALL_LIMIT)
    :: got >= LIMIT -> break      /* the overall limit */
#endif
    :: nempty(line) && !answered && !failed && (monitor_alive || on_mon) && !(on_mon && !running) && UNDER_LIMIT ->
        lock_l();
        if
        :: nempty(line) ->
            assert(!closed);      /* the line stays open while a command reads it */
            line?tok;
#if defined(CALLBACK_READS_DIRECT)
            if
            :: on_mon ->
                /* the direct read: an answer frame ends it, the rest is read past */
                assert(tok != REC && tok != REC_HDR);   /* no record is swallowed */
                if
                :: tok == ANS || tok == LATE -> answer = tok; answered = true
                :: else -> skip
                fi
            :: else -> cut(tok)
            fi;
#else
            cut(tok);
#endif
            got = (got < LIMIT -> got + 1 : got)
        :: empty(line) -> skip
        fi;
        unlock_l()
    od;
    waiting = false;
    lock_l();
    armed = false;
    expecting = false;
    unlock_l();
    poked = true;                 /* the monitor reads the line again */
    if
    :: answered -> assert(answer == ANS || answer == LATE)   /* an answer frame, never a record */
    :: else -> skip
    fi;
    io_locked = false
}

proctype monitor() {
    mtype tok;
    byte got;
    bool nodev;
    do
    :: !running -> break
    :: running && armed && !from_callback ->   /* the command reads: wait to be woken */
        (poked || !running || !armed);
        poked = false
    :: running && !armed && nempty(line) ->
        lock_l();
        if
        :: nempty(line) -> line?tok; cut(tok)
        :: empty(line) -> skip
        fi;
        unlock_l();
        if
        :: queued && from_callback && running ->
            /* the tag callback issues the command */
            from_callback = false;
            queued = false;
            command_body(true, tok, got, nodev)
        :: else -> queued = false            /* delivered on this thread */
        fi
    od;
    monitor_alive = false
}

proctype command() {
    mtype tok;
    byte got;
    bool nodev;
    command_body(false, tok, got, nodev)
}

proctype closer() {
    closing = true;
    running = false;
    lock_l();
    if
    :: armed -> failed = true
    :: else -> skip
    fi;
    unlock_l();
    poked = true;
#if !defined(CLOSE_IN_USE)
    atomic { !io_locked -> io_locked = true };   /* after the command that uses the line */
#endif
    closed = true;
    io_locked = false;
    closing = false
}

init {
    atomic {
        run reader();
        run monitor();
        if
        :: run command()
        :: from_callback = true
        fi;
        if
        :: run closer()
        :: skip
        fi
    }
}

/* Every command ends with its answer or its time-out. */
ltl command_ends { [] (waiting -> <> !waiting) }
/* The unregistration returns. */
ltl unregister_returns { [] (closing -> <> !closing) }
