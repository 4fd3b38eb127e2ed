#!/usr/bin/env bash
# The talon.receivers collection driven by ansible-playbook against talon-sim
# receivers: a change, then nothing to change; --check --diff writes nothing
# and shows the difference, and visits every receiver though the first is
# silent; a rolling change stops at a receiver that ignores writes; a
# receiver whose MAC is not the inventory's is refused; the store beside the
# inventory gets every change with its author and reason; info returns the
# figures talon shows; the password is in no output and no process's
# arguments. Usage: playbooks.sh BUILD_DIR
set -euo pipefail
# Without ansible-playbook the check cannot run: skipped (exit 77).
command -v ansible-playbook >/dev/null ||
  { echo "SKIPPED: ansible-playbook is not installed (Debian's ansible-core)"; exit 77; }
build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/talon-ansible.XXXXXX")
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A password of this run's own, so that another run's processes cannot match it.
password="Pw-$$-$RANDOM-$RANDOM-site"
export SITE_PW=$password PATH="$build:$PATH" ANSIBLE_COLLECTIONS_PATH="$repo/ansible" ANSIBLE_HOME="$work/home" \
  ANSIBLE_LOCAL_TEMP="$work/tmp" ANSIBLE_NOCOLOR=1 ANSIBLE_LOCALHOST_WARNING=false ANSIBLE_RETRY_FILES_ENABLED=false \
  ANSIBLE_DEPRECATION_WARNINGS=false
cd "$work"

receiver() { printf '{"model": "VelmarQX", "ip": "%s", "password": "%s"%s}' "$1" "$password" "${2:+, \"faults\": $2}"; }
cat >scenario.json <<JSON
{"receivers": [$(receiver 127.0.0.2), $(receiver 127.0.0.3), $(receiver 127.0.0.4),
               $(receiver 127.0.0.6 '{"ignore_writes": 1000}'), $(receiver 127.0.0.7 '{"silent": true}')]}
JSON
"$build/talon-sim" --scenario scenario.json --journal journal --ready-file ready --duration 600 &
sim=$!
for _ in $(seq 1 100); do [ -s ready ] && break; sleep 0.05; done
[ -s ready ] || fail "talon-sim did not start"

# inventory GROUP RF NAME=ADDRESS[,MAC]...: the inventory talon-fleet and
# talon-monitor read, of one group.
inventory() {
  local group=$1 rf=$2 host address
  shift 2
  { printf 'all:\n  vars:\n    password_env: SITE_PW\n  children:\n    %s:\n' "$group"
    printf '      vars: {rf: %s, lo: 9750}\n      hosts:\n' "$rf"
    for host in "$@"; do
      address=${host#*=}
      printf '        %s: {address: %s%s}\n' "${host%%=*}" "${address%%,*}" \
        "$([ "$address" = "${address#*,}" ] || printf ', mac: %s' "${address#*,}")"
    done; } >inventory.yaml
}
inventory london 1250 rx-lon-01=127.0.0.2 rx-lon-02=127.0.0.3 rx-lon-03=127.0.0.4
# The playbook of the collection's docs/.
playbook=$repo/ansible/ansible_collections/talon/receivers/docs/rollout.yml
writes() { grep -c '"dir":"in".*"op":"[a-z_]*_write"' journal || true; }
recap() { sed -n '/PLAY RECAP/,$p' "$1"; }
play() { # play OUTPUT ARGS...: ansible-playbook, its process list watched for the password
  local out=$1; shift
  ansible-playbook -i inventory.yaml "$playbook" "$@" >"$out" 2>&1 &
  local pid=$! seen=0
  while kill -0 "$pid" 2>/dev/null; do
    # ps runs before grep starts, so grep's own arguments are not in the list.
    if grep -qF -- "$password" <<<"$(ps -eo args=)"; then seen=1; fi
    sleep 0.05
  done
  wait "$pid" && status=0 || status=$?
  [ "$seen" = 0 ] || fail "the password was in a process's arguments"
  ! grep -qF -- "$password" "$out" || fail "the password was in the output of ansible-playbook $*"
}

# 1. The change: every receiver changed.
play first.out -v
[ "$status" = 0 ] || { cat first.out; fail "the first run failed"; }
[ "$(recap first.out | grep -c 'changed=1 ')" = 3 ] || { cat first.out; fail "the first run did not change the three"; }
grep -q "Frequency:		1250.0 MHz" <<<"$("$build/talon" -ip 127.0.0.3 -pw "$password" -shsat)" || fail "rx-lon-02 is not at 1250 MHz"
# The store beside the inventory, talon-fleet's: before and after, by whom and why.
grep -q 'RF="1250"' backups/rx-lon-02.xml || fail "the store does not hold rx-lon-02 after the change"
grep -q 'RF="1200"' <<<"$(git -C backups log -p --reverse -- rx-lon-02.xml)" || fail "the store lacks rx-lon-02 before the change"
git -C backups log --format='%an|%cn|%B' >log.txt
grep -q "^${SUDO_USER:-$(id -un)}|talon-fleet|" log.txt || { cat log.txt; fail "the store's commits do not name the person"; }
grep -q "^ansible task: Tune the receiver and its LNB$" log.txt || { cat log.txt; fail "the store's commits do not say why"; }

# 2. The same again: nothing changed, nothing written.
before=$(writes)
play second.out
[ "$status" = 0 ] && [ "$(recap second.out | grep -c 'changed=0 ')" = 3 ] || { cat second.out; fail "the second run changed something"; }
[ "$(writes)" = "$before" ] || fail "the second run wrote to a receiver"

# 3. --check --diff with another frequency: the difference shown, nothing
#    written or committed, and every receiver visited though the first is silent.
inventory london 1250 rx-lon-00=127.0.0.7 rx-lon-01=127.0.0.2 rx-lon-02=127.0.0.3 rx-lon-03=127.0.0.4
before=$(writes) commits=$(git -C backups rev-list --count HEAD)
play check.out --check --diff -e rf=1300
[ "$status" != 0 ] || { cat check.out; fail "the check run hid the silent receiver"; }
grep -q "^-SATELLITE/SIGNAL@RF 1250" check.out && grep -q "^+SATELLITE/SIGNAL@RF 1300" check.out ||
  { cat check.out; fail "--diff did not show the RF difference"; }
[ "$(recap check.out | grep -c 'changed=1 ')" = 3 ] || { cat check.out; fail "--check did not visit every receiver"; }
recap check.out | grep -q "rx-lon-00 .*failed=1" || { cat check.out; fail "the silent receiver did not fail"; }
[ "$(writes)" = "$before" ] || fail "--check wrote to a receiver"
[ "$(git -C backups rev-list --count HEAD)" = "$commits" ] || fail "--check committed to the store"

# 4. A rolling change (serial 1, then 10 %; max_fail_percentage 0) stops at
#    the receiver that ignores writes: the one after it is never touched.
inventory paris 1400 rx-par-01=127.0.0.2 rx-par-02=127.0.0.6 rx-par-03=127.0.0.4
before=$(wc -l <journal)
play rolling.out
[ "$status" != 0 ] || { cat rolling.out; fail "the rolling change did not fail"; }
grep -q "rx-par-02.*FAILED\|fatal: \[rx-par-02\]" rolling.out || { cat rolling.out; fail "rx-par-02 did not fail"; }
! grep -q '"receiver":"127.0.0.4"' <<<"$(tail -n +"$((before + 1))" journal)" || { cat rolling.out; fail "rx-par-03 was touched"; }
grep -q "Frequency:		1400.0 MHz" <<<"$("$build/talon" -ip 127.0.0.2 -pw "$password" -shsat)" || fail "rx-par-01 was not changed"

# 5. info: the figures talon shows.
cat >info.yml <<'YAML'
- hosts: rx-par-01
  connection: local
  gather_facts: false
  tasks:
    - talon.receivers.info:
        address: "{{ address }}"
        password: "{{ lookup('ansible.builtin.env', password_env) }}"
    - ansible.builtin.debug:
        msg: "model={{ talon_receiver.model }} locked={{ talon_receiver.locked }} cn={{ talon_receiver.cn_db }} level={{ talon_receiver.level_dbm }}"
YAML
ansible-playbook -i inventory.yaml info.yml >info.out 2>&1 || { cat info.out; fail "info failed"; }
shown=$("$build/talon" -ip 127.0.0.2 -pw "$password" -shsat)
cn=$(sed -n 's/.*Carrier to Noise C\/N:\t\([0-9.]*\)dB.*/\1/p' <<<"$shown")
level=$(sed -n 's/.*Signal Strength:\t\(-*[0-9]*\) dBm.*/\1/p' <<<"$shown")
grep -q "model=VelmarQX locked=True cn=$cn level=$level" info.out || { cat info.out; echo "$shown"; fail "info differs from talon -shsat"; }
! grep -qF -- "$password" info.out || fail "the password was in info's output"
# 6. gathered reads the running configuration; backup saves an extra copy before a change.
cat >gather.yml <<'YAML'
- hosts: rx-par-01
  connection: local
  gather_facts: false
  vars:
    receiver_password: "{{ lookup('ansible.builtin.env', password_env) }}"
  tasks:
    - talon.receivers.config:
        address: "{{ address }}"
        password: "{{ receiver_password }}"
        state: gathered
      register: running
    - ansible.builtin.assert:
        that:
          - running.gathered['SATELLITE/SIGNAL@RF'] == '1400'
          - not running.changed
    - talon.receivers.config:
        address: "{{ address }}"
        password: "{{ receiver_password }}"
        name: "{{ inventory_hostname }}"
        config: {"SATELLITE/SIGNAL@RF": 1410}
        backup: true
        backup_dir: "{{ playbook_dir }}/saved"
        verify_lock: 0
      register: changed
    - ansible.builtin.assert:
        that:
          - changed.changed
          - changed.backup_path is match(playbook_dir ~ '/saved/rx-par-01_config\\.')
          - "lookup('ansible.builtin.file', changed.backup_path) is search('RF=\"1400\"')"
YAML
ansible-playbook -i inventory.yaml gather.yml >gather.out 2>&1 || { cat gather.out; fail "gathered or backup failed"; }
grep -q "Frequency:		1410.0 MHz" <<<"$("$build/talon" -ip 127.0.0.2 -pw "$password" -shsat)" || fail "rx-par-01 was not changed after its backup"
# 7. A receiver whose MAC is not the inventory's is refused and not touched.
inventory rome 1500 rx-rom-01=127.0.0.4,02-7a-10-00-00-99
before=$(wc -l <journal)
play swapped.out
[ "$status" != 0 ] || { cat swapped.out; fail "the swapped receiver was not refused"; }
grep -q "mismatch at 127.0.0.4: the inventory says MAC 02-7a-10-00-00-99, the receiver reports 02-7a-10-00-00-04" \
  swapped.out || { cat swapped.out; fail "the refusal does not say why"; }
tail -n +"$((before + 1))" journal | grep '"receiver":"127.0.0.4"' >swapped.journal || true
grep -q '"dir":"in"' swapped.journal || fail "the swapped receiver was not asked at all"
! grep -q '"op":"[a-z_]*_write"' swapped.journal || fail "the swapped receiver was written to"

# 8. talon.receivers.fleet: one talon-fleet run for the whole play (run
#    once), every receiver's result in it, one commit in the store.
inventory lisbon 1250 rx-lis-01=127.0.0.2 rx-lis-02=127.0.0.3 rx-lis-03=127.0.0.4
cat >fleet.yml <<'YAML'
- hosts: all
  connection: local
  gather_facts: false
  tasks:
    - talon.receivers.fleet:
        verb: backup
        message: weekly
      run_once: true
      register: fleet
    - ansible.builtin.assert:
        that:
          - fleet.receivers | length == 3
          - fleet.receivers['rx-lis-02'].status in ['changed', 'ok']
          - fleet.summary.receivers == 3
YAML
commits=$(git -C backups rev-list --count HEAD)
ansible-playbook -i inventory.yaml fleet.yml >fleet.out 2>&1 || { cat fleet.out; fail "talon.receivers.fleet failed"; }
[ "$(git -C backups rev-list --count HEAD)" = "$((commits + 1))" ] || { cat fleet.out; fail "the fleet backup is not one commit"; }
git -C backups log -1 --format=%B | grep -q "^weekly$" || fail "the fleet backup's commit does not say why"
! grep -qF -- "$password" fleet.out || fail "the password was in the fleet task's output"
# A receiver that gives no session fails the task, naming it.
inventory lisbon 1250 rx-lis-01=127.0.0.2 rx-lis-00=127.0.0.7
ansible-playbook -i inventory.yaml fleet.yml >fleet-silent.out 2>&1 && { cat fleet-silent.out; fail "the silent receiver did not fail the task"; }
grep -q "rx-lis-00: no session with the receiver at 127.0.0.7" fleet-silent.out || { cat fleet-silent.out; fail "the failure does not name the receiver"; }

echo "ansible playbooks: all good"
