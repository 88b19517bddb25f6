#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The house style and the linters over the tracked files: clang-format (.clang-format) over the
# C and C++ sources, shellcheck over the shell scripts, pyflakes over the Python scripts. Exit
# status 0 only when all three pass.
#
#   scripts/lint.sh         check
#   scripts/lint.sh --fix   reformat the C and C++ sources in place; the linters' findings are
#                           mended by hand
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case ${1:-} in
  --fix) fix=1 ;;
  '') ;;
  *) echo "lint: unknown option $1 (try --fix)" >&2; exit 2 ;;
esac

# The fuzz corpora are data, whatever their names.
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '/corpus/')
mapfile -t python < <(git ls-files '*.py')
# Shell scripts by name, and those without a suffix by their first line.
mapfile -t shell < <(git ls-files '*.sh')
while IFS= read -r f; do
  case $f in *.sh | *.py | */corpus/*) continue ;; esac
  [ -f "$f" ] && head -n 1 "$f" | grep -Eq '^#!.*\b(ba)?sh\b' && shell+=("$f")
done < <(git ls-files)

if [ $fix = 1 ]; then
  exec clang-format -i "${sources[@]}"
fi

status=0
clang-format --dry-run -Werror "${sources[@]}" || { status=1; echo "lint: run scripts/lint.sh --fix"; }
shellcheck "${shell[@]}" || status=1
pyflakes3 "${python[@]}" || status=1
[ $status = 0 ] && echo "lint: ${#sources[@]} C/C++ sources formatted, ${#shell[@]} shell and ${#python[@]} Python scripts clean"
exit $status
