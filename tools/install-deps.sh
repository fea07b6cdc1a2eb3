#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing. Run as root.
#   install-deps.sh native   compilers, CMake, GoogleTest, Benchmark, JSON
#   install-deps.sh win32    additionally mingw-w64 (i686) and wine (32-bit)
set -euo pipefail

want=(g++ cmake make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      nlohmann-json3-dev libsqlite3-dev binutils)
if [ "${1:-native}" = "win32" ]; then
  want+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
if printf '%s\n' "${missing[@]}" | grep -q ':i386\|^wine32$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
