#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: fleet
short_description: Run one talon-fleet verb for all the play's receivers at once
version_added: "1.9.0"
description:
  - Runs C(talon-fleet VERB --inventory INVENTORY --limit HOSTS) once, on the control host, for the hosts of the
    play's current batch (or I(limit)), and returns every receiver's result. One run instead of one module per
    host; the receivers are worked on in parallel by talon-fleet, with its own canary, batches and failure limit,
    and its store gets one commit for the run.
  - Use it with C(run_once=true) when the inventory is the one talon-fleet reads and the change is talon-fleet's
    (a backup, a drift check, apply of golden files, firmware); use M(talon.receivers.config) when each host's
    task carries its own configuration, or when the play's C(serial) and per-host results are to drive the
    rollout.
  - The passwords are read by talon-fleet as the inventory names them (its C(password_env) variables or password
    files), from the environment of the control host; none passes through the task.
  - In check mode C(apply) and C(firmware) run with C(--check) (nothing is written); a receiver that differs is
    C(changed).
  - Runs through its action plugin only.
options:
  verb:
    description: The talon-fleet verb.
    type: str
    choices: [backup, diff, apply, status, firmware]
    default: backup
  inventory:
    description: The inventory file; the play's (C(inventory_file)) by default.
    type: path
  limit:
    description: The receivers, by inventory name (or talon-fleet's patterns); the play's current batch by default.
    type: list
    elements: str
  golden:
    description: For C(diff) and C(apply), the golden configuration (else the inventory's C(golden) variable).
    type: path
  manifest:
    description: For C(firmware), the manifest of images.
    type: path
  message:
    description: Why, for the store's commits (C(backup), C(apply)); the task's name by default.
    type: str
  parallel:
    description: Receivers worked on at once (talon-fleet's C(--parallel)).
    type: int
  canary:
    description: For C(apply) and C(firmware), the receivers changed first, alone.
    type: int
  batch:
    description: For C(apply) and C(firmware), the batch sizes after the canary (numbers or percentages).
    type: list
    elements: str
  max_fail:
    description: For C(apply) and C(firmware), the failures allowed (a number or a percentage).
    type: str
  timeout:
    description: Seconds the whole run may take.
    type: int
    default: 3600
  talon_fleet:
    description: The talon-fleet program.
    type: path
    default: talon-fleet
notes:
  - The task fails when a receiver is C(failed), C(no_session), C(mismatch), C(refused), C(rolled_back) or
    C(not_attempted); its message names them. One task result holds them all, under I(receivers).
author:
  - The TALON developers
"""

EXAMPLES = r"""
- name: Back up every receiver of the play in one run
  talon.receivers.fleet:
    verb: backup
  run_once: true

- name: Bring them all to their golden files, one first, then a tenth at a time
  talon.receivers.fleet:
    verb: apply
    canary: 1
    batch: ["10%"]
  run_once: true
"""

RETURN = r"""
receivers:
  description: Each receiver's result by name, as talon-fleet's C(--json) line gives it (status, changes, error, notes).
  returned: always
  type: dict
summary:
  description: talon-fleet's summary line (the counts by status and the exit status).
  returned: always
  type: dict
command:
  description: The talon-fleet command that was run.
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec=dict(), supports_check_mode=True)
    module.fail_json(msg="talon.receivers.fleet runs through its action plugin (on the control host)")


if __name__ == "__main__":
    main()
