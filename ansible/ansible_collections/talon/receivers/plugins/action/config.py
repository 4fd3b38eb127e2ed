# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""The config module with what the inventory knows of the host: its name,
the MAC address and model it must report, the lock wait for its model, and
the store talon-fleet keeps beside the inventory."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    def _variable(self, task_vars, name):
        """A host variable, templated; None when it is not set or empty."""
        if name not in task_vars:
            return None
        value = self._templar.template(task_vars[name])
        return None if value is None or value == "" else value

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        if args.get("name") is None and task_vars.get("inventory_hostname"):
            args["name"] = task_vars["inventory_hostname"]
        for option in ("mac", "model"):
            if args.get(option) is None and self._variable(task_vars, option) is not None:
                args[option] = str(self._variable(task_vars, option))
        if args.get("store") is None and task_vars.get("inventory_dir"):
            args["store"] = os.path.join(task_vars["inventory_dir"], "backups")
        if args.get("verify_lock") is None:
            names = (["verify_lock_" + args["model"]] if args.get("model") else []) + ["verify_lock"]
            for name in names:
                value = self._variable(task_vars, name)
                if value is not None:
                    args["verify_lock"] = value
                    break
        if args.get("message") is None:
            args["message"] = "ansible task: %s" % self._task.get_name()
        result.update(self._execute_module(module_name="talon.receivers.config", module_args=args,
                                           task_vars=task_vars))
        return result
