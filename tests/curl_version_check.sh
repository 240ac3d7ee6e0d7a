#!/usr/bin/env bash
# The libcurl version checks: the build's (cmake/CurlVersion.cmake, run in
# script mode) and scripts/setup's, with dpkg-query answering for a
# libcurl4-openssl-dev of each version in the table.
#   tests/curl_version_check.sh <source-dir> [cmake]
set -euo pipefail
source=$1 cmake=${2:-cmake}
command -v dpkg >/dev/null || { echo "curl version check: skipped: no dpkg"; exit 77; }

fail() { echo "curl version check: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/flockscope-curl.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# version | build status | what the build says | setup status | what setup says
cases=(
  "7.87.0|1|is older than 7.88|1|is older than 7.88"
  "7.74.0-1.3+deb11u7|1|is older than 7.88|1|is older than 7.88"
  "7.88.1-10+deb12u15|0||0|"
  "8.14.1-2|0|What a newer one changes|0|is newer than 7.88"
  "7.89.0|0|What a newer one changes|0|is newer than 7.88"
)
mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
# Every package installed; libcurl4-openssl-dev at $CURL_VERSION.
case "$2" in *Status*) printf 'install ok installed' ;; *) printf '%s' "$CURL_VERSION" ;; esac
STUB
# Nothing is installed by the check: setup must find every package there.
printf '#!/bin/sh\necho "$0 run by setup" >&2\nexit 99\n' >"$scratch/bin/apt-get"
cp "$scratch/bin/apt-get" "$scratch/bin/sudo"
chmod +x "$scratch/bin/dpkg-query" "$scratch/bin/apt-get" "$scratch/bin/sudo"

for row in "${cases[@]}"; do
  IFS='|' read -r version build_status build_says setup_status setup_says <<<"$row"
  upstream=${version%%-*}
  status=0
  "$cmake" -DFLOCKSCOPE_CURL_VERSION="$upstream" -P "$source/cmake/CurlVersion.cmake" \
    >"$scratch/build.log" 2>&1 || status=$?
  [ "$status" -eq "$build_status" ] || fail "build with $upstream exited $status, not $build_status"
  if [ -n "$build_says" ]; then
    grep -q "$build_says" <(tr -s ' \n' ' ' <"$scratch/build.log") ||
      fail "build with $upstream does not say '$build_says': $(cat "$scratch/build.log")"
  else
    [ ! -s "$scratch/build.log" ] || fail "build with $upstream says: $(cat "$scratch/build.log")"
  fi
  status=0
  CURL_VERSION=$version PATH="$scratch/bin:$PATH" bash "$source/scripts/setup" test \
    >"$scratch/setup.log" 2>&1 || status=$?
  [ "$status" -eq "$setup_status" ] || fail "setup with $version exited $status, not $setup_status"
  if [ -n "$setup_says" ]; then
    grep -q "$setup_says" "$scratch/setup.log" || fail "setup with $version: $(cat "$scratch/setup.log")"
  else
    [ ! -s "$scratch/setup.log" ] || fail "setup with $version says: $(cat "$scratch/setup.log")"
  fi
done
echo "curl version check: ok"
