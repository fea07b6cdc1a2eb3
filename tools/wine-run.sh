#!/usr/bin/env bash
# Runs a 32-bit Windows program of the cross build under wine.
#   wine-run.sh PREFIX-FOLDER PROGRAM.exe [ARGS...]
# The prefix is private to the build folder and created on first use without
# any dialog. The Chinese locale makes wine's ANSI code page 936 (GBK), as on
# the machines the plug-in ships to; Unix file names stay UTF-8.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX-FOLDER PROGRAM [ARGS...]" >&2
  exit 2
fi
# wine refuses a relative WINEPREFIX.
prefix=$(realpath -m -- "$1")
shift

# This script removes a prefix folder only when it made the folder itself
# (the marker file below is in it), so a first argument given by mistake (a
# program, a source folder) is refused, never deleted.
made_marker=.vorn-made
refuse_prefix() {
  echo "$0: $prefix is not a wine prefix this script made ($1); give a new folder" >&2
  exit 2
}
if [ -e "$prefix" ] && [ ! -d "$prefix" ]; then
  refuse_prefix "it is not a folder"
fi

# Create the prefix once; parallel test runs wait for the first one. Whether
# a folder is ours is asked under the lock too: while another run makes the
# prefix, the folder is for a moment there without the marker, then holds it.
mkdir -p "$(dirname "$prefix")"
lock=$prefix.lock
lock_was_there=$([ -e "$lock" ] && echo yes || echo no)
exec 9>"$lock"
flock 9
if [ -d "$prefix" ] && [ ! -f "$prefix/.vorn-ready" ] && [ ! -f "$prefix/$made_marker" ] &&
   [ -n "$(ls -A -- "$prefix")" ]; then
  # Nothing of ours is left beside a folder that is not ours.
  [ "$lock_was_there" = no ] && rm -f -- "$lock"
  refuse_prefix "it holds files, and no marker $made_marker"
fi

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono/Gecko installers and no windows: console programs only.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
unset DISPLAY WAYLAND_DISPLAY

if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "locale zh_CN.UTF-8 is missing: run 'bash tools/install-deps.sh win32' as root" >&2
  exit 2
fi

if [ ! -f "$prefix/.vorn-ready" ]; then
  # Ours but cut short (or new and empty): made afresh.
  if [ -f "$prefix/$made_marker" ]; then rm -rf -- "$prefix"; fi
  mkdir -p -- "$prefix"
  touch "$prefix/$made_marker"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  if [ ! -f "$prefix/system.reg" ]; then
    echo "wine could not create the prefix $prefix" >&2
    exit 2
  fi
  touch "$prefix/.vorn-ready"
fi
flock -u 9
exec 9>&-

exec wine "$@"
