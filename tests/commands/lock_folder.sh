#!/usr/bin/env bash
# Another local user (here "nobody") against root's talon, in a private mount
# namespace with a /run/lock of its own: whatever she plants in or for the
# lock folder, root's talon never runs without a lock, never writes outside
# the folder, and says why it refuses. Usage: lock_folder.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIPPED: needs root and setpriv (util-linux)"; exit 77
fi
if [ -z "${TALON_IN_MOUNTNS:-}" ]; then
  if ! unshare -m true 2>/dev/null; then echo "SKIPPED: mount namespaces are refused here"; exit 77; fi
  exec unshare -m --propagation private env TALON_IN_MOUNTNS=1 "$0" "$@"
fi
unset TALON_LOCK_DIR
mount -t tmpfs -o mode=1777 talon-test-lock /run/lock
work=$(mktemp -d)
chmod 755 "$work"
sim=""
cleanup() {
  [ -n "$sim" ] && { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
as_her() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

"$build/talon-sim" --receiver model=VelmarQX,ip=127.0.0.2,password=secret --ready-file "$work/ready" \
  --duration 120 >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.05; done
[ -f "$work/ready" ] || fail "talon-sim did not start"
folder=/run/lock/talon
lock=$folder/talon-127.0.0.2.lock
echo "root's file" >"$work/victim"
chmod 644 "$work/victim"

# run EXPECTED_STATUS TEXT_ON_STDERR: root's talon, its status and a line of its standard error.
run() {
  local want=$1 says=$2 status=0
  TALON_TEST_LOCK_WAIT_MS=300 "$build/talon" -ip 127.0.0.2 -pw secret -shsat >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = "$want" ] || fail "exit $status, not $want ($(cat "$work/err"))"
  [ -z "$says" ] || grep -qF -- "$says" "$work/err" || fail "standard error lacks '$says': $(cat "$work/err")"
  if grep -q "without a lock;" "$work/err"; then fail "it ran without a lock: $(cat "$work/err")"; fi
}

# 1. She makes the lock folder before the package does: root refuses it.
as_her mkdir -m 1777 "$folder"
run 2 "the lock folder /run/lock/talon belongs to user nobody, not root; refusing to go on without a lock"
rmdir "$folder"
# 2. A link in its place: refused, its target untouched.
as_her mkdir "/run/lock/hers"
as_her ln -s /run/lock/hers "$folder"
run 2 "the lock folder /run/lock/talon is a link; refusing to go on without a lock"
[ -z "$(ls -A /run/lock/hers)" ] || fail "something was written through the link"
rm "$folder"
# 3. Root's first run makes the folder: root's, sticky, and the lock file root's, not writable by others.
run 0 ""
[ "$(stat -c '%U %a' "$folder")" = "root 1777" ] || fail "the folder is $(stat -c '%U %a' "$folder")"
[ "$(stat -c '%U %a' "$lock")" = "root 644" ] || fail "the lock file is $(stat -c '%U %a' "$lock")"
# She can neither forge its holder text nor remove it.
if as_her sh -c "echo 'pid 1, user root' > $lock" 2>/dev/null; then fail "she wrote root's lock file"; fi
if as_her rm -f "$lock" 2>/dev/null && [ ! -e "$lock" ]; then fail "she removed root's lock file"; fi
# She can still take the lock for herself (read-only, flock): root waits, names her, gives up.
as_her flock "$lock" sleep 3 &
holder=$!
sleep 0.3
run 2 "user nobody; $lock); gave up waiting"
wait "$holder"
# 4. A link, a FIFO and a file of hers at the lock path: root replaces each by its own file.
for plant in "ln -s $work/victim $lock" "mkfifo -m 600 $lock" "sh -c 'umask 077; : > $lock'"; do
  rm -f "$lock"
  as_her sh -c "$plant"
  run 0 ""
  [ "$(stat -c '%U %F' "$lock")" = "root regular empty file" ] || [ "$(stat -c '%U %F' "$lock")" = "root regular file" ] ||
    fail "after '$plant' the lock is $(stat -c '%U %F' "$lock")"
done
[ "$(cat "$work/victim")" = "root's file" ] || fail "the link's target was written"
# 5. Her file, held by her while root waits for it: root waits, then takes the
#    path over with its own file, so that she cannot remove it under root.
rm -f "$lock"
as_her sh -c "umask 022; : > $lock"
as_her flock "$lock" sleep 1 &
holder=$!
sleep 0.3
TALON_TEST_LOCK_WAIT_MS=5000 "$build/talon" -ip 127.0.0.2 -pw secret -shsat >/dev/null 2>"$work/err" ||
  fail "root did not get the lock once she let go: $(cat "$work/err")"
wait "$holder"
[ "$(stat -c '%U' "$lock")" = "root" ] || fail "the lock file stayed hers"
echo "ok"
