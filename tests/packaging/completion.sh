#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of the tools, run without the bash-completion package: a stand-in for
# its _init_completion sets cur, prev, words and cword from COMP_WORDS as it would.
#   tests/packaging/completion.sh <folder of the completion files>
# The stand-ins below are called by the sourced completions, which read what they set:
# shellcheck disable=SC2034,SC2317
set -euo pipefail
dir=${1:?usage: completion.sh <folder>}

_init_completion() {
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
}
_known_hosts_real() { COMPREPLY=(127.0.0.1); }
_filedir() { COMPREPLY=(FILE); }

for tool in meshlink texter tagreader alarmfleet; do
    # shellcheck source=/dev/null
    source "$dir/$tool"
done

status=0
# expect "<command line, last word being completed>" "<completions, sorted>"
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${COMP_WORDS[0]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [ "$got" != "$2" ]; then
        echo "'$1': got '$got', want '$2'"
        status=1
    fi
}
expect "meshlink " "data node nodes send watch"
expect "meshlink --host 127.0.0.1 w" "watch"
expect "meshlink --j" "--json"
expect "meshlink nodes " ""
expect "texter " "listen send"
expect "texter --ho" "--host"
expect "tagreader " "card uhf watch"
expect "tagreader watch " "125k 900m scan"
expect "tagreader card purse " "dec inc init read"
expect "tagreader --device /dev/x card " "purse read search write"
expect "tagreader uhf t" "tid"
expect "alarmfleet --pa" "--password-file"
expect "alarmfleet --cafile " "FILE"
expect "alarmfleet --port " ""
expect "alarmfleet --host 127.0.0.1 --j" "--json"
[ $status -eq 0 ] && echo "bash completion: all cases"
exit $status
