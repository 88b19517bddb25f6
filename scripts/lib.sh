# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shell functions shared by the scripts: the build lock, configure-and-build of a preset, and
# timed stages (in the foreground or beside the others). Sourced, not run:  . "$(dirname "$0")/lib.sh"

# Every configure and build of the project takes this lock, so that builds started by several
# scripts (or people) on one small machine run one after the other.
ALARM_BUILD_LOCK=${ALARM_BUILD_LOCK:-/tmp/alarm-build.lock}

# The same sources are compiled for several presets and again in each fresh clone on one
# machine (CI): ccache, when there, serves a compile it has seen. It is read by a build folder's
# first configure.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-ccache}
fi

# locked COMMAND...: runs COMMAND under the build lock.
locked() {
  flock "$ALARM_BUILD_LOCK" "$@"
}

# build_preset PRESET [CONFIGURE ARGS...]: configures PRESET (with the given cache settings) and
# builds it, under the build lock. ALARM_JOBS (default 2) sets the build's parallel jobs;
# ALARM_TARGETS, when set, the targets to build (all by default).
build_preset() {
  local preset=$1
  shift
  local targets=()
  [ -z "${ALARM_TARGETS:-}" ] || { read -r -a targets <<<"$ALARM_TARGETS"; targets=(--target "${targets[@]}"); }
  # && throughout: a caller may run this where errexit does not apply (a stage, an if).
  locked cmake --preset "$preset" "$@" >/dev/null &&
    locked cmake --build --preset "$preset" -j "${ALARM_JOBS:-2}" "${targets[@]}"
}

# stage NAME COMMAND...: runs COMMAND as one stage of a run, between a "== NAME" line and a line
# with its time, and returns its status (under errexit a failing stage ends the run). COMMAND
# runs where errexit does not apply: a shell function given here chains its steps with &&.
stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  printf '== %s: %s in %dm%02ds\n' "$name" "$([ $status -eq 0 ] && echo "done" || echo FAILED)" \
    $((took / 60)) $((took % 60))
  STAGE_TIMES+=("$(printf '%-10s %3dm%02ds' "$name" $((took / 60)) $((took % 60)))")
  return $status
}
STAGE_TIMES=()

# stage_background NAME COMMAND...: starts COMMAND (a program, not a shell function) as a stage
# that runs beside the next ones, e.g. single-core work beside a compile, its output in
# $STAGE_LOGS/NAME.log. stage_join NAME waits for it. A stage still running when the script ends
# (a later stage failed) is stopped with its children.
STAGE_LOGS=${STAGE_LOGS:-build/stages}
declare -A STAGE_PIDS=()
stage_background() {
  local name=$1
  shift
  mkdir -p "$STAGE_LOGS"
  local log=$STAGE_LOGS/$name.log
  rm -f "$STAGE_LOGS/$name.end"
  echo "== $name: started in the background (log $log)"
  # Its own process group (setsid), so that the whole of it can be stopped; it writes its status
  # and end time for stage_join.
  # shellcheck disable=SC2016  # expanded by the inner bash
  setsid bash -c 's=$SECONDS; "${@:2}"; r=$?; echo "$r $((SECONDS - s))" >"$1"; exit $r' \
    "$name" "$STAGE_LOGS/$name.end" "$@" >"$log" 2>&1 </dev/null &
  STAGE_PIDS[$name]=$!
  trap stage_stop_background EXIT
}

# stage_join NAME: waits for the background stage NAME, prints its time (start to end) like a
# stage, the tail of its log when it failed, and returns its status.
stage_join() {
  local name=$1
  local pid=${STAGE_PIDS[$name]:?"no background stage $name"}
  local waited=$SECONDS status=0 took=0
  echo "== $name: waiting for the background stage"
  wait "$pid" || true
  unset "STAGE_PIDS[$name]"
  if [ -f "$STAGE_LOGS/$name.end" ]; then
    read -r status took <"$STAGE_LOGS/$name.end"
  else
    status=1
  fi
  [ "$status" -eq 0 ] || { echo "-- last lines of $STAGE_LOGS/$name.log:"; tail -n 40 "$STAGE_LOGS/$name.log"; }
  printf '== %s: %s in %dm%02ds (in the background; waited %dm%02ds for it)\n' "$name" \
    "$([ "$status" -eq 0 ] && echo "done" || echo FAILED)" $((took / 60)) $((took % 60)) \
    $(((SECONDS - waited) / 60)) $(((SECONDS - waited) % 60))
  STAGE_TIMES+=("$(printf '%-10s %3dm%02ds  (background)' "$name" $((took / 60)) $((took % 60)))")
  return "$status"
}

# stage_stop_background: stops every background stage not joined yet (the exit trap).
stage_stop_background() {
  local name
  for name in "${!STAGE_PIDS[@]}"; do
    kill -TERM -- "-${STAGE_PIDS[$name]}" 2>/dev/null || true
    echo "== $name: stopped (the run ended before it was joined; log $STAGE_LOGS/$name.log)"
  done
}

# stage_summary: one line per stage run so far, with its time.
stage_summary() {
  echo "== stage times"
  printf '   %s\n' "${STAGE_TIMES[@]}"
}
