# SPDX-License-Identifier: MIT
# Shell functions shared by the scripts: the build lock, configure-and-build of a preset, and
# timed stages. Sourced, not run:  . "$(dirname "$0")/lib.sh"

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
  printf '== %s: %s in %dm%02ds\n' "$name" "$([ $status -eq 0 ] && echo done || echo FAILED)" \
    $((took / 60)) $((took % 60))
  STAGE_TIMES+=("$(printf '%-10s %3dm%02ds' "$name" $((took / 60)) $((took % 60)))")
  return $status
}
STAGE_TIMES=()

# stage_summary: one line per stage run so far, with its time.
stage_summary() {
  echo "== stage times"
  printf '   %s\n' "${STAGE_TIMES[@]}"
}
