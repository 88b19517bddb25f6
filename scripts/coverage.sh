#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of the libraries: builds an instrumented tree in build/coverage
# (clang's source-based coverage, so that the fuzz targets link libFuzzer's driver and
# replay their corpora), runs the test suite, replays every fuzz corpus, then reports with
# llvm-cov: line and branch coverage per library and per source file on the terminal, an
# HTML report in build/coverage/html/index.html and the figures in build/coverage/summary.json.
#
#   scripts/coverage.sh            measure and report
#   scripts/coverage.sh --check    the same; fails when a library is below its goal
#
# Goal per library (libmeshlink, libtexter, libtagreader): 95 % of lines, 85 % of branches.
# Branches are those of the source: each condition of an if, loop, ?:, && and || taken both
# ways. The edges a compiler adds for exception unwinding (which gcc's gcov counts as
# branches) are not branches here.
# Configure and build run under the build lock (scripts/lib.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# No ccache here: an object it serves from a build in another folder carries that folder's
# paths in its coverage mapping, and llvm-cov then finds none of this tree's files.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
check=0
[ "${1:-}" = "--check" ] && check=1


scripts/deps.sh coverage  # llvm-profdata, llvm-cov

tree=build/coverage

mkdir -p "$tree"
flags="-fprofile-instr-generate -fcoverage-mapping -O0 -g"
locked cmake -S . -B "$tree" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
  -DALARM_COMPONENTS="meshlink;texter;tagreader" \
  -DALARM_BUILD_BENCH=OFF -DALARM_BUILD_FUZZ=ON -DBUILD_TESTING=ON > "$tree/configure.log"
locked cmake --build "$tree"

# Counts of this run only: one raw profile per process.
profiles="$PWD/$tree/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
export LLVM_PROFILE_FILE="$profiles/%p-%m.profraw"

echo "== tests"
tests_status=0
ctest --test-dir "$tree" -j2 --output-on-failure > "$tree/tests.log" 2>&1 || tests_status=$?
grep -E "tests passed|tests failed" "$tree/tests.log" || tail -n 3 "$tree/tests.log"

echo "== fuzz corpora"
while IFS= read -r target; do
  name=$(basename "$target")
  corpus=$(find fuzz -type d -path "*/corpus/${name#fuzz_}" | head -n 1)
  [ -n "$corpus" ] || continue
  # Given files (not folders), libFuzzer's driver runs each input once.
  find "$corpus" -type f -print0 | xargs -0 -r "$target" -runs=1 > /dev/null 2>&1 ||
    { echo "$name: an input of $corpus fails" >&2; exit 1; }
  echo "$name: $(find "$corpus" -type f | wc -l) inputs"
done < <(find "$tree/fuzz" -type f -perm -u+x -name 'fuzz_*' | sort)

echo "== coverage"
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$tree/merged.profdata"
objects=()
while IFS= read -r f; do
  objects+=(-object "$f")
done < <(find "$tree" -type f \( -name '*.so.*' -o -perm -u+x \) ! -name '*.sh' ! -path '*/CMakeFiles/*' | sort)
sources=("$PWD/meshlink/src" "$PWD/meshlink/include" "$PWD/texter/src" "$PWD/texter/include"
         "$PWD/tagreader/src" "$PWD/tagreader/include")
llvm-cov export -format=text -summary-only -instr-profile "$tree/merged.profdata" "${objects[@]:1}" \
  "${sources[@]}" > "$tree/summary.json"
rm -rf "$tree/html"
llvm-cov show -format=html -show-branches=count -output-dir "$tree/html" \
  -instr-profile "$tree/merged.profdata" "${objects[@]:1}" "${sources[@]}" > /dev/null

python3 - "$tree/summary.json" "$check" <<'PY'
import json, os, sys
summary = json.load(open(sys.argv[1]))
check = sys.argv[2] == "1"
goal_lines, goal_branches = 95.0, 85.0
libs = {"libmeshlink": "meshlink/", "libtexter": "texter/", "libtagreader": "tagreader/"}
root = os.getcwd() + "/"
files = []
for f in summary["data"][0]["files"]:
    s = f["summary"]
    files.append({"filename": f["filename"].replace(root, "", 1),
                  "line_covered": s["lines"]["covered"], "line_total": s["lines"]["count"],
                  "branch_covered": s["branches"]["covered"], "branch_total": s["branches"]["count"]})
summary = {"files": files}

def pct(covered, total):
    return 100.0 * covered / total if total else 100.0

rows, failed = [], []
for lib, prefix in libs.items():
    files = [f for f in summary["files"] if f["filename"].startswith(prefix)]
    lc = sum(f["line_covered"] for f in files); lt = sum(f["line_total"] for f in files)
    bc = sum(f["branch_covered"] for f in files); bt = sum(f["branch_total"] for f in files)
    print(f"\n{lib}")
    print(f"  {'file':44} {'lines':>16} {'branches':>16}")
    for f in sorted(files, key=lambda f: f["filename"]):
        print(f"  {f['filename']:44} {f['line_covered']:5}/{f['line_total']:<5} {pct(f['line_covered'], f['line_total']):5.1f}%"
              f" {f['branch_covered']:5}/{f['branch_total']:<5} {pct(f['branch_covered'], f['branch_total']):5.1f}%")
    lp, bp = pct(lc, lt), pct(bc, bt)
    rows.append((lib, lc, lt, lp, bc, bt, bp))
    # A library without a single counted line was not measured at all.
    if lt == 0 or lp < goal_lines or bp < goal_branches:
        failed.append(lib)

print(f"\n| Library | Lines | Line coverage | Branches | Branch coverage |")
print(f"|---|---:|---:|---:|---:|")
for lib, lc, lt, lp, bc, bt, bp in rows:
    print(f"| {lib} | {lc}/{lt} | {lp:.1f} % | {bc}/{bt} | {bp:.1f} % |")
print(f"\nGoal: {goal_lines:.0f} % of lines and {goal_branches:.0f} % of branches per library.")
if failed:
    print("Below the goal (or not measured): " + ", ".join(failed))
    if check:
        sys.exit(1)
PY
echo "HTML report: $tree/html/index.html"
if [ "$tests_status" -ne 0 ]; then
  echo "some tests failed (see $tree/tests.log)" >&2
  exit "$tests_status"
fi
