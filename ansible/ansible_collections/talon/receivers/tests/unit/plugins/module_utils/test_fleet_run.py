# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""talon.receivers.fleet's command line and its reading of talon-fleet's lines."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible_collections.talon.receivers.plugins.module_utils import talon_fleet as tf


def lines(*items):
    return "".join(json.dumps(i) + "\n" for i in items)


def test_fleet_command_names_the_hosts_and_checks_in_check_mode():
    params = {"verb": "apply", "golden": "g.xml", "canary": 1, "batch": ["10%"], "max_fail": "0"}
    command = tf.fleet_command(params, ["rx-1", "rx-2"], "inv.yaml", True)
    assert command == ["talon-fleet", "apply", "--inventory", "inv.yaml", "--limit", "rx-1,rx-2", "--json",
                       "--check", "--golden", "g.xml", "--canary", "1", "--max-fail", "0", "--batch", "10%"]
    # A verb that changes nothing is never given --check.
    assert "--check" not in tf.fleet_command({"verb": "backup"}, ["rx-1"], "inv.yaml", True)


@pytest.mark.parametrize("params, hosts, inventory, message", [
    ({"verb": "reboot"}, ["rx-1"], "inv.yaml", "verb is one of"),
    ({"verb": "backup"}, ["rx-1"], None, "no inventory"),
    ({"verb": "backup"}, [], "inv.yaml", "no hosts"),
])
def test_fleet_command_refuses(params, hosts, inventory, message):
    with pytest.raises(ValueError, match=message):
        tf.fleet_command(params, hosts, inventory, False)


def test_fleet_results_by_receiver_with_the_failures_named():
    out = lines({"name": "rx-1", "address": "10.0.0.1", "status": "changed"},
                {"name": "rx-2", "address": "10.0.0.2", "status": "no_session", "error": "no answer"},
                {"name": "rx-3", "address": "10.0.0.3", "status": "ok"},
                {"summary": {"verb": "apply", "receivers": 3, "exit": 2}})
    result = tf.fleet_results(out, "", 2, False)
    assert sorted(result["receivers"]) == ["rx-1", "rx-2", "rx-3"]
    assert result["changed"] is True
    assert result["failed"] is True
    assert result["msg"].startswith("rx-2: no session with the receiver at 10.0.0.2: no answer")
    assert result["summary"]["receivers"] == 3


def test_fleet_results_drift_is_a_change_only_in_check_mode():
    out = lines({"name": "rx-1", "status": "drift"}, {"summary": {"receivers": 1, "exit": 8}})
    assert tf.fleet_results(out, "", 8, True)["changed"] is True
    assert tf.fleet_results(out, "", 8, False)["changed"] is False
    assert "failed" not in tf.fleet_results(out, "", 8, False)


def test_fleet_results_without_a_summary_say_why():
    with pytest.raises(tf.TalonFleetError, match="talon-fleet: no inventory.yaml"):
        tf.fleet_results("", "no inventory.yaml\n", 1, False)
    with pytest.raises(tf.TalonFleetError, match="not JSON"):
        tf.fleet_results("rx-1 ok\n", "", 0, False)
