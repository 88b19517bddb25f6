/* SPDX-License-Identifier: MIT */
/*
 * The 900 MHz reader's line while a registration streams: the monitor thread reads the tag
 * stream, a command on another thread writes its frame and waits for its answer, and an
 * unregistration closes the line. Whichever thread reads cuts the bytes, under one lock.
 *
 * Mirrors tagreader/src/rfid_900M_line.cpp:
 *   monitor      line_monitor()      (reads unless a command reads; delivers queued records)
 *   command      attempt() with receive_shared()  (arm, write, read and cut, overall limit)
 *   closer       line_close()        (fails a waiting command, closes after its io)
 *   cut          UhfLineCutter::feed() in rfid_900M_decoder.cpp (a whole answer frame between
 *                two records goes to the armed command; a start answer stays the stream's)
 * The line carries whole units here: a record, a record whose first byte is 0xE0 or 0xE4
 * (not a whole answer frame), the command's answer, a late answer to a start command.
 *
 * Mutants, each restoring a faulty logic (scripts/model-check.sh checks that spin finds each):
 */
/* mutant: HEADER_IS_ANSWER */    /* any header byte between records starts the answer: a record is taken for it */
/* mutant: START_TO_COMMAND */    /* the late start answer is given to the waiting command */
/* mutant: NO_OVERALL_LIMIT */    /* the wait restarts with every byte: a trickling reader holds the command forever */

mtype = { REC, REC_HDR, ANS, START };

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
bool poked;                       /* the monitor's wake-up */
bool closed;
mtype answer;
bool queued;                      /* records cut, not yet delivered */
bool waiting;                     /* the command is in its wait (for the ltl claims) */
bool closing;

inline lock_l()   { atomic { !locked -> locked = true } }
inline unlock_l() { locked = false }

inline cut(tok) {
    if
    :: armed && !answered && (tok == ANS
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
        :: else -> queued = true  /* a record (an answer nobody waits for shifts the stream) */
        fi
    fi
}

proctype reader() {
    bool answered_once = false;
    do
    :: closed -> break
    :: !closed && nfull(line) -> line!REC
    :: !closed && nfull(line) -> line!REC_HDR
    :: !closed && nfull(line) -> line!START
    :: !closed && nfull(line) && written && !answered_once -> line!ANS; answered_once = true
    od
}

proctype monitor() {
    mtype tok;
    do
    :: !running -> break
    :: running && armed ->        /* the command reads: wait to be woken */
        (poked || !running || !armed);
        poked = false
    :: running && !armed && nempty(line) ->
        lock_l();
        if
        :: nempty(line) -> line?tok; cut(tok)
        :: empty(line) -> skip
        fi;
        unlock_l();
        queued = false            /* delivered on this thread */
    od;
    monitor_alive = false
}

proctype command() {
    mtype tok;
    byte got = 0;
    lock_l();
    armed = true;
    answered = false;
    failed = false;
    unlock_l();
    atomic { !io_locked -> io_locked = true };
    if
    :: closed -> failed = true    /* no device: fails at once */
    :: else -> written = true
    fi;
    waiting = true;
    do
    :: answered -> break
    :: failed || !monitor_alive -> break
#if !defined(NO_OVERALL_LIMIT)
    :: got >= LIMIT -> break      /* the overall limit */
#endif
    :: nempty(line) && !closed && !answered && !failed && monitor_alive && UNDER_LIMIT ->
        lock_l();
        if
        :: nempty(line) -> line?tok; cut(tok); got = (got < LIMIT -> got + 1 : got)
        :: empty(line) -> skip
        fi;
        unlock_l()
    od;
    waiting = false;
    lock_l();
    armed = false;
    unlock_l();
    poked = true;                 /* the monitor reads the line again */
    if
    :: answered -> assert(answer == ANS)   /* the command's own answer, never a record */
    :: else -> skip
    fi;
    io_locked = false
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
    atomic { !io_locked -> io_locked = true };   /* after the command that uses the line */
    closed = true;
    io_locked = false;
    closing = false
}

init {
    atomic {
        run reader();
        run monitor();
        run command();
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
