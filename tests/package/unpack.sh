#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it and checks what an
# installed system would get: the three programs run, the manual pages render
# without warnings and name every switch talon -help lists, the completion
# files load and complete.
# Usage: unpack.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/talon_*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no talon_<version>_<arch>.deb"
dpkg-deb -f "$deb" Depends | grep -q libcli || fail "libcli is not among the dependencies: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q tinyxml || fail "TinyXML is not among the dependencies"
root="$work/root"
dpkg-deb -x "$deb" "$root"

help=$("$root/usr/bin/talon" -help </dev/null 2>&1 || true)
grep -q "version: 1.9" <<<"$help" || fail "talon -help: $help"
sim_help=$("$root/usr/bin/talon-sim" --help)
grep -q "^Models: .*VelmarQX" <<<"$sim_help" || fail "talon-sim --help lists no models"
"$root/usr/bin/talon-monitor" --help | grep -q "uncorrectables_per_s" || fail "talon-monitor --help"

for page in talon talon-sim talon-monitor; do
  file="$root/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || fail "no manual page $page.1.gz"
  warnings=$(zcat "$file" | groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
page=$(zcat "$root/usr/share/man/man1/talon.1.gz")
switches=$(sed -n 's/^ *\(-[A-Za-z]*\): .*/\1/p' <<<"$help")
[ "$(wc -l <<<"$switches")" -gt 50 ] || fail "too few switches in talon -help"
for s in $switches; do
  grep -q "^\.B \\\\${s}\b" <<<"$page" || fail "the manual page has no entry for $s"
done

completion="$root/usr/share/bash-completion/completions/talon"
for program in talon talon-sim talon-monitor; do
  [ -f "$root/usr/share/bash-completion/completions/$program" ] || fail "no completion file for $program"
done
words=$(bash -c '. "$1"; COMP_WORDS=(talon -shs); COMP_CWORD=1; _talon; echo "${COMPREPLY[*]}"
                 COMP_WORDS=(talon -lnbv ""); COMP_CWORD=2; _talon; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = $'-shsat\n11-15v 13-18v 21v' ] || fail "completion gave: $words"
echo "package ok: $(basename "$deb")"
