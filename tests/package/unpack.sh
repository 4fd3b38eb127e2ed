#!/usr/bin/env bash
# Builds the Debian package from this build, unpacks it and checks what an
# installed system would get: the four programs run, the manual pages render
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
depends=$(dpkg-deb -f "$deb" Depends)
# A dynamic talon (the Debian package's) depends on the shared libraries; a
# static one (TALON_STATIC, for the release tarball) on none of them.
if readelf -d "$build/talon" | grep -q NEEDED; then
  grep -q libcli <<<"$depends" || fail "libcli is not among the dependencies: $depends"
  grep -q tinyxml <<<"$depends" || fail "TinyXML is not among the dependencies"
fi
root="$work/root"
dpkg-deb -x "$deb" "$root"

help=$("$root/usr/bin/talon" -help </dev/null 2>&1 || true)
grep -q "version: 1.9" <<<"$help" || fail "talon -help: $help"
sim_help=$("$root/usr/bin/talon-sim" --help)
grep -q "^Models: .*VelmarQX" <<<"$sim_help" || fail "talon-sim --help lists no models"
# Read whole (grep -q would stop reading at the first match).
grep -q "uncorrectables_per_s" <<<"$("$root/usr/bin/talon-monitor" --help)" || fail "talon-monitor --help"
grep -q "backup" <<<"$("$root/usr/bin/talon-fleet" --help)" || fail "talon-fleet --help"
grep -q '^d /run/lock/talon 1777 ' "$root/usr/lib/tmpfiles.d/talon.conf" 2>/dev/null ||
  fail "no tmpfiles.d entry for the lock folder"
# The Ansible collection where the system's collections live.
if command -v ansible-doc >/dev/null; then
  for module in config info; do
    doc=$(HOME=$work ANSIBLE_COLLECTIONS_PATH="$root/usr/share/ansible/collections" ansible-doc "talon.receivers.$module" 2>&1)
    grep -q "RETURN VALUES" <<<"$doc" || fail "ansible-doc talon.receivers.$module: $doc"
  done
else
  [ -f "$root/usr/share/ansible/collections/ansible_collections/talon/receivers/plugins/modules/config.py" ] ||
    fail "the Ansible collection is not installed"
fi

for page in talon talon-sim talon-monitor talon-fleet; do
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
for program in talon talon-sim talon-monitor talon-fleet; do
  [ -f "$root/usr/share/bash-completion/completions/$program" ] || fail "no completion file for $program"
done
words=$(bash -c '. "$1"; COMP_WORDS=(talon -shs); COMP_CWORD=1; _talon; echo "${COMPREPLY[*]}"
                 COMP_WORDS=(talon -lnbv ""); COMP_CWORD=2; _talon; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = $'-shsat\n11-15v 13-18v 21v' ] || fail "completion gave: $words"
# The service: the unit and its options file are installed, the unit passes
# systemd's own checks, and its hardening is rated well.
unit="$root/lib/systemd/system/talon-monitor.service"
[ -f "$unit" ] || fail "no talon-monitor.service"
grep -q '^ARGS=' "$root/etc/default/talon-monitor" || fail "no ARGS= line in /etc/default/talon-monitor"
grep -qx /etc/default/talon-monitor <<<"$(dpkg-deb -I "$deb" conffiles)" || fail "/etc/default/talon-monitor is no conffile"
if command -v systemd-analyze >/dev/null; then
  # The unpacked program stands for the installed one.
  mkdir "$work/units"
  sed "s|^ExecStart=/usr/bin/talon-monitor|ExecStart=$root/usr/bin/talon-monitor|" "$unit" >"$work/units/talon-monitor.service"
  systemd-analyze verify --man=no "$work/units/talon-monitor.service" || fail "systemd-analyze verify"
  # The drift check's timer and service, shipped as examples.
  for u in talon-fleet-diff.service talon-fleet-diff.timer talon-fleet-backup.service talon-fleet-backup.timer; do
    sed "s|/usr/bin/talon-fleet|$root/usr/bin/talon-fleet|" "$root/usr/share/doc/talon/monitoring/$u" >"$work/units/$u" ||
      fail "no $u among the monitoring examples"
  done
  systemd-analyze verify --man=no "$work/units/talon-fleet-diff.service" "$work/units/talon-fleet-diff.timer" ||
    fail "systemd-analyze verify talon-fleet-diff"
  systemd-analyze verify --man=no "$work/units/talon-fleet-backup.service" "$work/units/talon-fleet-backup.timer" ||
    fail "systemd-analyze verify talon-fleet-backup"
  # The inventory's refresh from a source of truth, shipped as an example.
  for u in talon-inventory-refresh.service talon-inventory-refresh.timer; do
    sed "s|/usr/bin/talon-fleet|$root/usr/bin/talon-fleet|" "$root/usr/share/doc/talon/inventory/$u" >"$work/units/$u" ||
      fail "no $u among the inventory examples"
  done
  systemd-analyze verify --man=no "$work/units/talon-inventory-refresh.service" "$work/units/talon-inventory-refresh.timer" ||
    fail "systemd-analyze verify talon-inventory-refresh"
  exposure=$(systemd-analyze security --offline=true --root="$root" talon-monitor.service 2>/dev/null |
             sed -n 's/.*Overall exposure level for talon-monitor.service: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no rating"
  awk "BEGIN { exit !($exposure <= 2.0) }" || fail "exposure level $exposure (wanted 2.0 or less)"
else
  echo "systemd-analyze not found: the unit is not verified" >&2
fi

# Installed into an empty test root, where systemd does not run: the
# maintainer scripts enable the service there (and touch nothing outside it),
# and removal masks it.
test_root="$work/test-root"
mkdir -p "$test_root/var/lib/dpkg/info" "$test_root/var/lib/dpkg/updates" "$test_root/var/lib/dpkg/triggers"
touch "$test_root/var/lib/dpkg/status" "$test_root/var/lib/dpkg/available"
dpkg --root="$test_root" --force-script-chrootless --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "installing into a test root"; }
if command -v deb-systemd-helper >/dev/null; then
  [ -L "$test_root/etc/systemd/system/multi-user.target.wants/talon-monitor.service" ] ||
    fail "the service was not enabled on installation"
fi
dpkg --root="$test_root" --force-script-chrootless --force-depends --force-not-root -r talon >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "removing from the test root"; }
if command -v deb-systemd-helper >/dev/null; then
  [ "$(readlink "$test_root/etc/systemd/system/talon-monitor.service")" = /dev/null ] ||
    fail "the service was not masked on removal"
fi
echo "package ok: $(basename "$deb")"
