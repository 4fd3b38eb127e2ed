#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: config
short_description: Bring a Tarsin satellite receiver's configuration to the one wanted
version_added: "1.9.0"
description:
  - Compares the receiver's running configuration with the wanted one by meaning (C(1200), C(1200.0) and
    C("1200") MHz are one value) and writes only what differs, then reads it back through a fresh login.
  - After a tuner or LNB change a receiver that was locked must lock again within I(verify_lock) seconds;
    otherwise its old configuration is written back and the task fails with I(rolled_back=true).
  - Runs C(talon-fleet apply) on the control host (use C(connection=local) in the play); the password reaches it
    through the environment, never the command line.
  - Like C(talon-fleet apply), it refuses a receiver whose MAC address or model is not the one I(mac) and
    I(model) name (status C(mismatch), a failed task), and commits the running configuration to the store
    before and after a change, so that C(talon-fleet history) and the next backup show who changed what.
  - A receiver that gives no session makes the task fail with a message that says so; a module cannot
    report a host unreachable.
  - The action plugin of the same name fills I(name), I(mac), I(model), I(store), I(verify_lock) and
    I(message) from the host's inventory variables when the task does not give them.
options:
  name:
    description:
      - The receiver's name in results and in the store; the inventory hostname through the action plugin,
        else the address.
    type: str
  mac:
    description:
      - The MAC address the receiver must report (C(02-7a-10-00-00-0b) or with colons); the host's C(mac)
        variable by default. A receiver that reports another is not touched and the task fails (C(mismatch)).
    type: str
  model:
    description:
      - The model the receiver must report (its catalogue name, as C(talon -list) shows it without spaces);
        the host's C(model) variable by default. Another model is a C(mismatch) as for I(mac).
    type: str
  store:
    description:
      - The git store the running configuration is committed to before and after a change (C(talon-fleet
        backup)'s store). Through the action plugin, C(backups/) beside the inventory file, the one
        C(talon-fleet) uses for it. Without one nothing is kept.
    type: path
  message:
    description:
      - Why the change is made, written into the store's commits (their author is the user running the play,
        or C(SUDO_USER)).
        Through the action plugin, the task's name by default.
    type: str
  src:
    description:
      - A configuration document (the format C(talon -save) writes), whole or partial; only the elements,
        attributes and tables it names are compared and written.
      - Template it with M(ansible.builtin.template) first to put per-receiver values in.
    type: path
  config:
    description:
      - The wanted values as paths, for I(state=merged). C(SATELLITE/SIGNAL@RF) is an attribute;
        C(CONTENT/TRANSPORT_STREAM/PID) with a list of mappings gives a table's rows (and replaces them).
    type: dict
  state:
    description:
      - C(merged) writes what I(src) or I(config) names; C(replaced) brings the receiver to the whole
        document in I(src); C(gathered) reads the running configuration into I(gathered) and changes nothing.
    type: str
    choices: [merged, replaced, gathered]
    default: merged
  backup:
    description:
      - Also save the running configuration as a plain file in I(backup_dir) before any change (an extra copy;
        the store keeps every version anyway).
    type: bool
    default: false
  backup_dir:
    description: Where I(backup) saves its extra copy; C(backup) beside the playbook by default.
    type: path
  verify_lock:
    description:
      - Seconds a receiver that was locked has to lock again after a tuner or LNB change (0 does not wait);
        after a rollback it must lock again as long, or the task fails saying so.
      - Through the action plugin, the host's C(verify_lock_MODEL) or C(verify_lock) variable; else
        talon-fleet's default (60).
    type: int
notes:
  - Supports check mode (nothing is written or committed; C(changed) says whether something would be, and a
    receiver that differs never fails) and diff mode.
  - Tasks of many hosts at once take the store in turn for a moment each (the commits), never for the change
    itself. An interrupted task leaves the receiver as far as it got; running it again finishes the change.
extends_documentation_fragment:
  - talon.receivers.receiver
author:
  - The TALON developers
"""

EXAMPLES = r"""
- name: Tune every London receiver to its frequency
  talon.receivers.config:
    address: "{{ address }}"
    password: "{{ receiver_password }}"
    name: "{{ inventory_hostname }}"
    config:
      SATELLITE/SIGNAL@RF: "{{ rf }}"
      SATELLITE/LNB/LNBSpec@LOFrequency: "{{ lo }}"
    backup: true
  delegate_to: localhost

- name: Bring a receiver to its whole golden configuration
  talon.receivers.config:
    address: 10.1.0.11
    password: "{{ receiver_password }}"
    src: golden-rx-lon-01.xml
    state: replaced

- name: Read the running configuration
  talon.receivers.config:
    address: 10.1.0.11
    password: "{{ receiver_password }}"
    state: gathered
  register: running
"""

RETURN = r"""
changed:
  description: True when something was written (in check mode, when something would be).
  returned: always
  type: bool
status:
  description: talon-fleet's status of the receiver (ok, changed, drift, failed, rolled_back, no_session, mismatch, refused).
  returned: always
  type: str
changes:
  description: Each difference found, as the running value and the wanted one.
  returned: always
  type: list
  elements: dict
  sample: [{"path": "SATELLITE/SIGNAL@RF", "before": "1200", "after": "1210.5"}]
rolled_back:
  description: True when the receiver did not lock again and its old configuration was written back.
  returned: always
  type: bool
committed:
  description: True when the store got a commit of this receiver (its configuration had changed since the last).
  returned: when I(store) is set and not in check mode
  type: bool
backup_path:
  description: The file the running configuration was saved to.
  returned: when I(backup=true)
  type: str
gathered:
  description: The running configuration as paths (attributes to values, tables to lists of rows).
  returned: when I(state=gathered)
  type: dict
notes:
  description: What else talon-fleet said of the receiver (a lock regained with its C/N, an acknowledgement lost).
  returned: always
  type: list
  elements: str
"""

import os
import shutil
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.talon.receivers.plugins.module_utils.talon_fleet import (
    RECEIVER_ARGS,
    TalonFleetError,
    diff_of,
    document_of,
    failure_message,
    paths_of,
    run_fleet,
)

ARGUMENT_SPEC = dict(
    RECEIVER_ARGS,
    name=dict(type="str"),
    mac=dict(type="str"),
    model=dict(type="str"),
    store=dict(type="path"),
    message=dict(type="str"),
    src=dict(type="path"),
    config=dict(type="dict"),
    state=dict(type="str", choices=["merged", "replaced", "gathered"], default="merged"),
    backup=dict(type="bool", default=False),
    backup_dir=dict(type="path"),
    verify_lock=dict(type="int"),
)


def result_of(receiver, check_mode):
    """The module's result from the receiver's JSON line, and whether it is a failure."""
    status = receiver.get("status", "failed")
    changes = receiver.get("changes", [])
    result = dict(
        changed=status == "changed" or (check_mode and status == "drift"),
        status=status,
        changes=changes,
        rolled_back=status == "rolled_back",
        notes=receiver.get("notes", []),
        diff=diff_of(changes),
    )
    failed = status not in ("ok", "changed", "drift")
    return result, failed


def receiver_args(p):
    """talon-fleet's options for this one receiver and what it must be."""
    args = ["--address", p["address"]]
    if p["name"]:
        args += ["--name", p["name"]]
    for var in ("mac", "model"):
        if p[var]:
            args += ["--var", "%s=%s" % (var, p[var])]
    return args


def save_running(module, store, password):
    """Saves the running configuration into ``store`` (a commit when it
    changed) with talon-fleet backup: the receiver's line, and the text
    saved (None when none could be had)."""
    p = module.params
    args = ["backup"] + receiver_args(p) + ["--store", store] + (["--message", p["message"]] if p["message"] else [])
    receiver, _, _ = run_fleet(module, args, password)
    if receiver.get("status") not in ("ok", "changed"):
        return receiver, None
    with open(os.path.join(store, receiver["name"] + ".xml")) as saved:
        return receiver, saved.read()


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        mutually_exclusive=[("src", "config")],
        required_if=[("state", "merged", ("src", "config"), True), ("state", "replaced", ("src",))],
        supports_check_mode=True,
    )
    p = module.params
    password = p["password"]
    work = tempfile.mkdtemp(prefix="talon-receivers-")
    # The store takes a commit before and after a change; a dry run and a
    # gathering commit nothing.
    store = p["store"] if p["store"] and not module.check_mode and p["state"] != "gathered" else None
    try:
        result = dict(changed=False)
        if p["state"] == "gathered" or p["backup"] or store:
            saved, running = save_running(module, store or os.path.join(work, "running"), password)
            if running is None:
                module.fail_json(msg=failure_message(saved, p["address"]), status=saved.get("status"), changed=False)
            if store:
                result["committed"] = saved.get("status") == "changed"
            if p["state"] == "gathered":
                module.exit_json(changed=False, status="ok", changes=[], rolled_back=False, notes=[],
                                 gathered=paths_of(running))
            if p["backup"]:
                folder = p["backup_dir"] or os.path.join(os.getcwd(), "backup")
                if not os.path.isdir(folder):
                    os.makedirs(folder)
                name = p["name"] or p["address"]
                path = os.path.join(folder, "%s_config.%s.xml" % (name, time.strftime("%Y-%m-%d@%H:%M:%S")))
                with open(path, "w") as copy:
                    copy.write(running)
                result["backup_path"] = path
        golden = p["src"]
        if p["config"] is not None:
            try:
                text = document_of(p["config"])
            except ValueError as e:
                module.fail_json(msg="config: %s" % e)
            golden = os.path.join(work, "wanted.xml")
            with open(golden, "w") as wanted:
                wanted.write(text)
        # The change itself keeps its journal in a store of its own, so that
        # tasks of many hosts never wait for one another's lock waits.
        args = ["apply"] + receiver_args(p) + ["--golden", golden, "--canary", "0",
                                               "--store", os.path.join(work, "store")]
        if p["verify_lock"] is not None:
            args += ["--verify-lock", str(p["verify_lock"])]
        if module.check_mode:
            args.append("--check")
        receiver, _, _ = run_fleet(module, args, password)
        mapped, failed = result_of(receiver, module.check_mode)
        result.update(mapped)
        if p["name"]:
            result["name"] = p["name"]
        # What the receiver runs now goes into the store after anything was written.
        if store and receiver.get("status") not in ("ok", "drift", "no_session", "mismatch", "refused"):
            try:
                after, text = save_running(module, store, password)
                why = failure_message(after, p["address"]) if text is None else None
            except TalonFleetError as e:
                after, why = {}, str(e)
            if why:
                module.warn("the configuration after the change could not be saved into %s: %s" % (store, why))
            elif after.get("status") == "changed":
                result["committed"] = True
        if failed:
            module.fail_json(msg=failure_message(receiver, p["address"]), **result)
        module.exit_json(**result)
    except TalonFleetError as e:
        module.fail_json(msg=str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
