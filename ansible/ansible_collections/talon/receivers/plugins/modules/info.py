#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: info
short_description: A Tarsin satellite receiver's status as facts
version_added: "1.9.0"
description:
  - Logs in to the receiver and reports its status figures (signal and data lock, C/N, level, error rate,
    counters), model, MAC address and firmware versions as the fact C(talon_receiver).
  - Runs C(talon-fleet status) on the control host (use C(connection=local) in the play); changes nothing, so it is safe
    in check mode.
  - A receiver that gives no session makes the task fail with a message that says so.
extends_documentation_fragment:
  - talon.receivers.receiver
author:
  - The TALON developers
"""

EXAMPLES = r"""
- name: Read a receiver's status
  talon.receivers.info:
    address: "{{ address }}"
    password: "{{ receiver_password }}"

- name: Stop when it has no lock
  ansible.builtin.assert:
    that: talon_receiver.locked
"""

RETURN = r"""
ansible_facts:
  description: The fact C(talon_receiver).
  returned: success
  type: complex
  contains:
    talon_receiver:
      description: The receiver's model, MAC address and status figures (named as talon-monitor names them).
      type: dict
      sample: {"model": "VelmarQX", "mac": "02-7a-10-00-00-02", "locked": true, "data_locked": true,
               "cn_db": 12.3, "level_dbm": -40, "firmware": {"DSP_VERSION": "2", "DSP_REVISION": "1"}}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.talon.receivers.plugins.module_utils.talon_fleet import (
    RECEIVER_ARGS,
    TalonFleetError,
    failure_message,
    run_fleet,
)


ARGUMENT_SPEC = dict(
    RECEIVER_ARGS,
)


def facts_of(receiver):
    """The fact from talon-fleet's status line."""
    facts = dict(receiver.get("facts", {}))
    for key in ("address", "mac", "model"):
        facts[key] = receiver.get(key, "")
    return facts


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, supports_check_mode=True)
    try:
        receiver, _, _ = run_fleet(module, ["status", "--address", module.params["address"]], module.params["password"])
    except TalonFleetError as e:
        module.fail_json(msg=str(e))
    if receiver.get("status") != "ok":
        module.fail_json(msg=failure_message(receiver, module.params["address"]), status=receiver.get("status"))
    module.exit_json(changed=False, ansible_facts=dict(talon_receiver=facts_of(receiver)))


if __name__ == "__main__":
    main()
