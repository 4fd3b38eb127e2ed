# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""talon.receivers.fleet: one talon-fleet run for the play's hosts, on the
control host, instead of one per host."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import subprocess

from ansible.plugins.action import ActionBase
from ansible_collections.talon.receivers.plugins.module_utils import talon_fleet as tf


class ActionModule(ActionBase):

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("verb", "inventory", "limit", "golden", "manifest", "message", "parallel", "canary",
                             "batch", "max_fail", "talon_fleet", "timeout"))

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        params = dict(self._task.args)
        limit = params.get("limit")
        hosts = limit if isinstance(limit, list) else ([limit] if limit else
                                                       task_vars.get("ansible_play_batch") or [])
        inventory = params.get("inventory") or task_vars.get("inventory_file")
        if params.get("message") is None and params.get("verb") in ("backup", "apply"):
            params["message"] = "ansible task: %s" % self._task.get_name()
        try:
            command = tf.fleet_command(params, [str(h) for h in hosts], inventory, self._play_context.check_mode)
        except ValueError as e:
            result.update(failed=True, msg=str(e))
            return result
        # talon-fleet reads the passwords as the inventory says (its
        # password_env variables, password files): from this environment.
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  universal_newlines=True, timeout=int(params.get("timeout") or 3600), check=False)
        except (OSError, subprocess.TimeoutExpired) as e:
            result.update(failed=True, msg="talon-fleet could not be run: %s" % e)
            return result
        try:
            result.update(tf.fleet_results(done.stdout, done.stderr, done.returncode, self._play_context.check_mode))
        except tf.TalonFleetError as e:
            result.update(failed=True, msg=str(e), rc=done.returncode)
        result["command"] = command
        return result
