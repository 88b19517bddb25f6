#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the given purposes (scripts/packages.list; default: build)
# and of any package named as such, when one is missing: one apt-get update and one apt-get
# install for all of them. Run as root (or with sudo available).
#
#   scripts/deps.sh [--download-only] [PURPOSE|PACKAGE ...]   e.g. scripts/deps.sh build cross packaging
#
# --download-only fetches the missing packages into apt's cache and installs nothing, so that a
# later call for the same packages only unpacks them (scripts/test.sh fetches the cross and board
# packages this way while the native build compiles).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=$here/packages.list

download_only=() verb=Installing
if [ "${1:-}" = --download-only ]; then
  download_only=(--download-only) verb=Downloading
  shift
fi

# expand WORD: the packages of a purpose (purposes inside it expanded too), else WORD itself.
expand() {
  local line
  line=$(sed -n "s/^$1: *//p" "$list")
  if [ -z "$line" ]; then
    packages+=("$1")
    return
  fi
  local w
  for w in $line; do expand "$w"; done
}

words=("$@")
[ ${#words[@]} -gt 0 ] || words=(build)
packages=()
for w in "${words[@]}"; do expand "$w"; done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# A package of another architecture needs that architecture known to dpkg first.
for p in "${missing[@]}"; do
  case $p in
    *:*) arch=${p##*:}
         dpkg --print-foreign-architectures | grep -qx "$arch" ||
           "${as_root[@]}" dpkg --add-architecture "$arch" ;;
  esac
done
echo "$verb: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
  "${download_only[@]}" "${missing[@]}"
