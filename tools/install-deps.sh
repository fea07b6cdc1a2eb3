#!/usr/bin/env bash
# Installs the Debian packages the build needs, when missing. Run as root.
#   install-deps.sh native   compilers, CMake, GoogleTest, Benchmark, JSON, CLI11, SQLite
#                            and simdjson (the peers the benchmarks are set against),
#                            mimalloc (vorn-host's allocator), and Chromium with a
#                            Chinese font for the report pages' checks
#   install-deps.sh win32    additionally mingw-w64 (i686), wine (32-bit), the
#                            zh_CN.UTF-8 locale that gives wine the ANSI code page 936,
#                            and jq (to compare the report pages of both builds)
#   install-deps.sh fuzz     additionally clang with its sanitizer and libFuzzer
#                            runtimes, and llvm-symbolizer for readable reports
#   install-deps.sh coverage additionally gcovr, which reads gcc's coverage data
set -euo pipefail
mode=${1:-native}

want=(g++ cmake make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev libcli11-dev
      nlohmann-json3-dev libsqlite3-dev libsimdjson-dev libmimalloc-dev binutils chromium fonts-wqy-zenhei)
if [ "$mode" = "win32" ]; then
  want+=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 locales util-linux jq)
fi
if [ "$mode" = "fuzz" ]; then
  want+=(clang libclang-rt-dev llvm)
fi
if [ "$mode" = "coverage" ]; then
  want+=(gcovr)
fi

# wine takes its locale, and so its ANSI code page, from the Unix locale.
ensure_chinese_locale() {
  [ "$mode" = "win32" ] || return 0
  locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing locale zh_CN.UTF-8 (run as root to generate it)" >&2
    exit 1
  fi
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
}

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_chinese_locale
  exit 0
fi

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
ensure_chinese_locale
