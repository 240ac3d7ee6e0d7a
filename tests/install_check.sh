#!/usr/bin/env bash
# Installs a build tree into a scratch prefix and checks what lands there:
# bin/flockscope runs and exits with status 3 after option "0", the
# gzip-compressed manual page share/man/man1/flockscope.1.gz renders without
# warnings, and share/doc/flockscope holds the copyright file.
#   tests/install_check.sh <build-dir>
# The program runs in an empty scratch directory (no credentials file); it
# sends nothing before an analysis is chosen.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
build=$1

fail() { echo "install check: $*" >&2; exit 1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/flockscope-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log" >&2; fail "cmake --install failed"; }

program=$prefix/bin/flockscope
[ -f "$program" ] || fail "bin/flockscope was not installed"
[ -x "$program" ] || fail "bin/flockscope is not executable"

mkdir "$prefix/work"
status=0
(cd "$prefix/work" && printf '0\n' | timeout 30 "$program" >"$prefix/out" 2>"$prefix/err") ||
  status=$?
[ "$status" -eq 3 ] || fail "flockscope exited with status $status after option 0, not 3"
grep -q 'option to select: selected 0 - exit script$' "$prefix/out" ||
  fail "option 0 was not confirmed on standard output"

page=$prefix/share/man/man1/flockscope.1.gz
[ -f "$page" ] || fail "share/man/man1/flockscope.1.gz was not installed"
gzip -t "$page" 2>/dev/null || fail "share/man/man1/flockscope.1.gz is not gzip-compressed"
command -v man >/dev/null || fail "man is not installed"
MANWIDTH=80 man --warnings -l "$page" >"$prefix/page.txt" 2>"$prefix/page.warnings" ||
  fail "man -l failed on the installed page"
if [ -s "$prefix/page.warnings" ]; then
  cat "$prefix/page.warnings" >&2
  fail "the manual page renders with warnings"
fi
grep -q 'FLOCKSCOPE(1)' "$prefix/page.txt" || fail "the rendered page has no FLOCKSCOPE(1) header"
grep -q '^NAME' "$prefix/page.txt" || fail "the rendered page has no NAME section"

grep -q '^License: MIT$' "$prefix/share/doc/flockscope/copyright" 2>/dev/null ||
  fail "share/doc/flockscope/copyright was not installed or names no license"

echo "install check: ok"
