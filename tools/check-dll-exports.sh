#!/usr/bin/env bash
# Checks a 32-bit Windows DLL of the cross build: a PE32 i386 image whose
# export table holds exactly the given names, undecorated, each a stdcall
# function that removes the given number of argument bytes itself.
#   check-dll-exports.sh OBJDUMP DLL NAME@BYTES...
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 OBJDUMP DLL NAME@BYTES..." >&2
  exit 2
fi
objdump=$1 dll=$2
shift 2
fail() { echo "$dll: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "not found"
"$objdump" -f "$dll" | grep -q 'file format pei-i386' || fail "not a PE32 i386 image"

headers=$("$objdump" -p "$dll")
# The name pointer table lists one "[ n] name" line per exported name.
actual=$(printf '%s\n' "$headers" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\(.*\)$/\1/p' | sort)
expected=$(for entry in "$@"; do echo "${entry%@*}"; done | sort)
if [ "$actual" != "$expected" ]; then
  fail "exports '$(echo $actual)', expected exactly '$(echo $expected)'"
fi

for entry in "$@"; do
  name=${entry%@*} bytes=${entry#*@}
  # The compiler decorates a stdcall function with its argument bytes; every
  # return of its body pops them. The body ends where the next symbol starts:
  # objdump may run on into the function placed after it.
  code=$("$objdump" -d --no-show-raw-insn "--disassemble=_${name}@${bytes}" "$dll" |
         awk '/^[0-9a-f]+ <.*>:$/ { if (seen++) exit; next } /^[[:space:]]*[0-9a-f]+:/' || true)
  [ -n "$code" ] || fail "no stdcall function _${name}@${bytes} in the image"
  rets=$(printf '%s\n' "$code" | grep -E '[[:space:]]ret[lw]?([[:space:]]|$)' || true)
  [ -n "$rets" ] || fail "$name has no return instruction"
  pop=$(printf '0x%x' "$bytes")
  if printf '%s\n' "$rets" | grep -vqE "ret[lw]?[[:space:]]+\\\$${pop}\$"; then
    fail "$name does not remove its $bytes argument bytes on return: $(printf '%s' "$rets" | head -1)"
  fi
done
echo "$dll: exports exactly $(echo $expected), stdcall"
