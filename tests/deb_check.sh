#!/usr/bin/env bash
# Packs a build tree with `cpack -G DEB` into a scratch directory and checks
# the package: its file name, control fields, dependencies computed from the
# binary, contents and their owners and modes, the compressed manual page,
# the copyright file and the stripped binary, which must still run; lintian,
# when installed, must report no error.
#   tests/deb_check.sh <build-dir> <version> [cpack]
# Exits 77 (skipped) when dpkg-deb, dpkg-shlibdeps or cpack is missing.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 <build-dir> <version> [cpack]" >&2; exit 2; }
build=$1 version=$2 cpack=${3:-cpack}

fail() { echo "deb check: $*" >&2; exit 1; }
skip() { echo "deb check: skipped: $*"; exit 77; }

need() { command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"; }
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need "$cpack" cmake

scratch=$(mktemp -d "${TMPDIR:-/tmp}/flockscope-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

arch=$(dpkg --print-architecture)
name=flockscope_${version}_${arch}.deb
deb=$scratch/out/$name
[ -f "$deb" ] || fail "no $name; cpack made: $(cd "$scratch/out" && echo *.deb)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = flockscope ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is '$(field Maintainer)', not 'Name <address>'"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ "$(field Description | wc -l)" -ge 3 ] || fail "Description has no long description"
# The description tells what the program does now: several accounts, both
# APIs, the readers without network, the store and the three outputs.
description=$(field Description)
for words in "one or more" "v1.1 or v2" "account archive" "JSON Lines" "SQLite store" "HTML page"; do
  grep -qF "$words" <<<"${description//$'\n' / }" || fail "Description does not say '$words'"
done
! grep -qi "one .*account at a time" <<<"$description" || fail "Description says one account at a time"
# Live runs check the service's certificate against the system's CA set.
grep -Eq "(^|, )ca-certificates(,|$)" <<<"$(field Recommends)" ||
  fail "Recommends does not name ca-certificates: '$(field Recommends)'"
# dpkg-shlibdeps writes versioned dependencies on the libraries the binary
# uses (named with a t64 suffix from Debian 13 on).
depends=$(field Depends)
for library in libc6 libcurl4 libssl3; do
  grep -Eq "(^|, )$library(t64)? \(>= [^)]+\)(,|$)" <<<"$depends" ||
    fail "Depends does not name $library with a version: '$depends'"
done

# Contents: root-owned, directories 0755, files 0644 except the program.
dpkg-deb --contents "$deb" >"$scratch/contents"
awk '$2 != "root/root" { print "not root/root: " $0; bad = 1 }
     $6 == "./usr/bin/flockscope" { if ($1 != "-rwxr-xr-x") { print "mode: " $0; bad = 1 }; next }
     /^d/ && $1 != "drwxr-xr-x" || /^-/ && $1 != "-rw-r--r--" { print "mode: " $0; bad = 1 }
     END { exit bad }' "$scratch/contents" >&2 || fail "wrong owners or modes in the package"
for path in ./usr/bin/flockscope ./usr/share/man/man1/flockscope.1.gz \
            ./usr/share/doc/flockscope/copyright ./usr/share/doc/flockscope/changelog.gz; do
  awk -v p="$path" '$6 == p { found = 1 } END { exit !found }' "$scratch/contents" ||
    fail "$path is not in the package"
done
if awk '$6 ~ /^\.\/usr\/share\/man\// && /^-/ && $6 !~ /\.gz$/ { found = 1 } END { exit !found }' \
       "$scratch/contents"; then
  fail "an uncompressed manual page is in the package"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"

# Compressed with gzip -9n: valid, no stored file name or time stamp, and
# the header's extra flags say maximum compression.
for gz in usr/share/man/man1/flockscope.1.gz usr/share/doc/flockscope/changelog.gz; do
  gzip -t "$root/$gz" 2>/dev/null || fail "$gz is not gzip-compressed"
  [ "$(od -An -tu1 -j3 -N6 "$root/$gz" | tr -s ' ')" = " 0 0 0 0 0 2" ] ||
    fail "$gz was not made by gzip -9n (file name, time stamp or level in its header)"
done
if command -v man >/dev/null; then
  MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/flockscope.1.gz" \
    >"$scratch/page.txt" 2>"$scratch/page.warnings" || fail "man -l failed on the packed page"
  [ ! -s "$scratch/page.warnings" ] || { cat "$scratch/page.warnings" >&2; fail "the packed page renders with warnings"; }
  grep -q 'FLOCKSCOPE(1)' "$scratch/page.txt" || fail "the packed page has no FLOCKSCOPE(1) header"
fi

copyright=$root/usr/share/doc/flockscope/copyright
[ "$(head -n1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format"
[ "$(grep -c '^License: MIT$' "$copyright")" -eq 2 ] || fail "copyright has no MIT Files and License paragraphs"
grep -q '^ Permission is hereby granted' "$copyright" || fail "copyright lacks the license text"

# The packed program is stripped and still runs: option 0 exits with status 3.
program=$root/usr/bin/flockscope
if command -v readelf >/dev/null && readelf -S --wide "$program" | grep -q ' \.symtab '; then
  fail "usr/bin/flockscope is not stripped"
fi
mkdir "$scratch/work"
status=0
(cd "$scratch/work" && printf '0\n' | timeout 30 "$program" >/dev/null 2>&1) || status=$?
[ "$status" -eq 3 ] || fail "the packed flockscope exited with status $status after option 0, not 3"

if command -v lintian >/dev/null; then
  status=0
  lintian "$deb" >"$scratch/lintian" 2>&1 || status=$?
  cat "$scratch/lintian"
  ! grep -q '^E: ' "$scratch/lintian" || fail "lintian reports errors"
  [ "$status" -eq 0 ] || fail "lintian exited with status $status"
else
  echo "deb check: lintian is not installed; not run"
fi

echo "deb check: ok ($name)"
