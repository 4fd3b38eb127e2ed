# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""The config and info modules against a stand-in talon-fleet that records
how it was called and answers a chosen JSON line."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import stat

import pytest
import yaml

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.talon.receivers.plugins.doc_fragments.receiver import ModuleDocFragment
from ansible_collections.talon.receivers.plugins.modules import config, info

PASSWORD = "not-in-argv-93"


@pytest.fixture
def fleet(tmp_path):
    """A talon-fleet stand-in: writes its argv and TALON_PASSWORD to files,
    keeps every call's arguments, and prints the lines of answer.txt; its
    backup saves a configuration into --store and answers answer-backup.txt
    (else ok)."""
    program = tmp_path / "talon-fleet"
    program.write_text(
        "#!/bin/sh\n"
        "cd '%s'\n"
        "printf '%%s\\n' \"$@\" > argv\n"
        "printf '%%s\\037' \"$@\" >> calls; echo >> calls\n"
        "printf '%%s' \"$TALON_PASSWORD\" > env\n"
        "verb=$1 store='' name=127.0.0.2\n"
        "while [ $# -gt 0 ]; do case $1 in --store) store=$2;; --name) name=$2;; esac; shift; done\n"
        "if [ \"$verb\" = backup ]; then\n"
        "  mkdir -p \"$store\" && echo '<ORIN_CONFIG><SATELLITE><SIGNAL RF=\"1200\"/></SATELLITE></ORIN_CONFIG>' "
        "> \"$store/$name.xml\"\n"
        "  if [ -f answer-backup.txt ]; then cat answer-backup.txt; "
        "else printf '{\"name\":\"%%s\",\"status\":\"ok\"}\\n' \"$name\"; fi\n"
        "  exit 0\n"
        "fi\n"
        "cat answer.txt\n" % tmp_path)
    program.chmod(program.stat().st_mode | stat.S_IEXEC)

    def line(status, changes=None, notes=None, facts=None, name="127.0.0.2"):
        item = {"name": name, "address": "127.0.0.2", "mac": "02-7a-10-00-00-02", "model": "VelmarQX",
                "status": status, "changes": changes or [], "error": "why" if status != "ok" else ""}
        if notes:
            item["notes"] = notes
        if facts:
            item["facts"] = facts
        return json.dumps(item) + "\n" + '{"summary":{"exit":0}}\n'

    def answer(status, changes=None, notes=None, facts=None, name="127.0.0.2"):
        (tmp_path / "answer.txt").write_text(line(status, changes, notes, facts, name))

    answer.backup = lambda status, name: (tmp_path / "answer-backup.txt").write_text(line(status, name=name))
    answer.path = str(program)
    answer.argv = lambda: (tmp_path / "argv").read_text().split("\n")
    answer.calls = lambda: [c.rstrip("\x1f").split("\x1f") for c in (tmp_path / "calls").read_text().splitlines()] \
        if (tmp_path / "calls").exists() else []
    answer.env = lambda: (tmp_path / "env").read_text()
    return answer


def run(module, args, capsys, check_mode=False):
    payload = dict(args, _ansible_check_mode=check_mode)
    basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": payload}))
    with pytest.raises(SystemExit):
        module.main()
    return json.loads(capsys.readouterr().out)


RF = [{"path": "SATELLITE/SIGNAL@RF", "before": "1200", "after": "1250"}]


@pytest.mark.parametrize("status, check_mode, changed, failed", [
    ("changed", False, True, False),
    ("ok", False, False, False),
    ("drift", True, True, False),
    ("ok", True, False, False),
    ("failed", False, False, True),
    ("rolled_back", False, False, True),
    ("no_session", False, False, True),
    ("mismatch", False, False, True),
])
def test_statuses_map_to_changed_and_failed(fleet, capsys, status, check_mode, changed, failed):
    fleet(status, RF if status != "ok" else [])
    result = run(config, {"address": "127.0.0.2", "password": PASSWORD, "config": {"SATELLITE/SIGNAL@RF": "1250"},
                          "talon_fleet": fleet.path}, capsys, check_mode)
    assert result["changed"] is changed
    assert bool(result.get("failed")) is failed
    assert result["status"] == status
    assert result["rolled_back"] is (status == "rolled_back")
    if status == "no_session":
        assert "no session with the receiver at 127.0.0.2" in result["msg"]


def test_the_password_goes_through_the_environment(fleet, capsys):
    fleet("changed", RF, notes=["locked again, C/N 12.3 dB (before 12.3 dB)"])
    result = run(config, {"address": "127.0.0.2", "password": PASSWORD, "config": {"SATELLITE/SIGNAL@RF": 1250},
                          "verify_lock": 5, "talon_fleet": fleet.path}, capsys, check_mode=True)
    argv = fleet.argv()
    assert PASSWORD not in " ".join(argv)
    assert fleet.env() == PASSWORD
    assert argv[:3] == ["apply", "--address", "127.0.0.2"]
    assert "--check" in argv and "--json" in argv and argv[argv.index("--verify-lock") + 1] == "5"
    assert result["diff"] == {"before": "SATELLITE/SIGNAL@RF 1200\n", "after": "SATELLITE/SIGNAL@RF 1250\n"}
    assert result["notes"] == ["locked again, C/N 12.3 dB (before 12.3 dB)"]
    assert PASSWORD not in json.dumps(result)


def option(call, name):
    """The values a call gave option ``name``."""
    return [call[i + 1] for i, word in enumerate(call) if word == name]


@pytest.mark.parametrize("status, calls", [
    # A change: the configuration goes into the store before and after.
    ("changed", ["backup", "apply", "backup"]),
    ("rolled_back", ["backup", "apply", "backup"]),
    # Nothing written: nothing after.
    ("ok", ["backup", "apply"]),
    ("no_session", ["backup", "apply"]),
])
def test_the_store_gets_the_configuration_before_and_after_a_change(fleet, capsys, tmp_path, status, calls):
    fleet(status, RF if status != "ok" else [], name="rx-1")
    store = str(tmp_path / "backups")
    result = run(config, {"address": "127.0.0.2", "password": PASSWORD, "config": {"SATELLITE/SIGNAL@RF": 1250},
                          "name": "rx-1", "mac": "02:7A:10:00:00:02", "model": "VelmarQX", "store": store,
                          "message": "ansible task: retune", "talon_fleet": fleet.path}, capsys)
    made = fleet.calls()
    assert [c[0] for c in made] == calls
    for call in made:
        # Every call checks what the receiver must be and names it as the store does.
        assert option(call, "--var") == ["mac=02:7A:10:00:00:02", "model=VelmarQX"]
        assert option(call, "--name") == ["rx-1"]
    for call in made:
        if call[0] == "backup":
            assert option(call, "--store") == [store] and option(call, "--message") == ["ansible task: retune"]
        else:
            # The change journals in a store of its own: hosts never wait on one another's lock waits.
            assert option(call, "--store") != [store]
    assert bool(result.get("failed")) is (status in ("rolled_back", "no_session"))


def test_a_receiver_that_is_not_the_one_named_is_not_touched(fleet, capsys, tmp_path):
    fleet("changed", RF, name="rx-1")
    fleet.backup("mismatch", "rx-1")
    result = run(config, {"address": "127.0.0.2", "password": PASSWORD, "config": {"SATELLITE/SIGNAL@RF": 1250},
                          "name": "rx-1", "mac": "02-7a-10-00-00-99", "store": str(tmp_path / "backups"),
                          "talon_fleet": fleet.path}, capsys)
    assert result["failed"] and result["status"] == "mismatch" and not result["changed"]
    assert [c[0] for c in fleet.calls()] == ["backup"]


def test_a_dry_run_commits_nothing_and_a_difference_is_no_failure(fleet, capsys, tmp_path):
    fleet("drift", RF)
    result = run(config, {"address": "127.0.0.2", "password": PASSWORD, "config": {"SATELLITE/SIGNAL@RF": 1250},
                          "store": str(tmp_path / "backups"), "talon_fleet": fleet.path}, capsys, check_mode=True)
    assert result["changed"] and not result.get("failed")
    assert [c[0] for c in fleet.calls()] == ["apply"] and "--check" in fleet.calls()[0]
    assert not os.path.exists(str(tmp_path / "backups"))


@pytest.mark.parametrize("args, problem", [
    ({"src": "a.xml", "config": {"SATELLITE/SIGNAL@RF": 1}}, "mutually exclusive"),
    ({}, "state is merged but any of the following are missing: src, config"),
    ({"state": "replaced", "config": {"SATELLITE/SIGNAL@RF": 1}}, "state is replaced but all of the following are missing: src"),
    ({"config": {"SATELLITE/SIGNAL": 1}}, "config: SATELLITE/SIGNAL: a path is ELEMENT"),
])
def test_arguments_are_checked_before_anything_runs(fleet, capsys, args, problem):
    result = run(config, dict(args, address="127.0.0.2", password=PASSWORD, talon_fleet=fleet.path), capsys)
    assert result["failed"] and problem in result["msg"]
    assert not os.path.exists(os.path.join(os.path.dirname(fleet.path), "argv"))


def test_info_reports_the_figures_as_facts(fleet, capsys):
    fleet("ok", facts={"locked": True, "cn_db": 12.3, "level_dbm": -40, "firmware": {"DSP_VERSION": "2"}})
    result = run(info, {"address": "127.0.0.2", "password": PASSWORD, "talon_fleet": fleet.path}, capsys,
                 check_mode=True)
    assert result["changed"] is False
    facts = result["ansible_facts"]["talon_receiver"]
    assert facts["cn_db"] == 12.3 and facts["locked"] is True and facts["model"] == "VelmarQX"
    assert facts["mac"] == "02-7a-10-00-00-02" and facts["firmware"] == {"DSP_VERSION": "2"}
    assert fleet.argv()[:3] == ["status", "--address", "127.0.0.2"]


@pytest.mark.parametrize("module", [config, info])
def test_documentation_matches_the_argument_spec(module):
    documentation = yaml.safe_load(module.DOCUMENTATION)
    assert documentation["extends_documentation_fragment"] == ["talon.receivers.receiver"]
    documented = dict(yaml.safe_load(ModuleDocFragment.DOCUMENTATION)["options"], **(documentation.get("options") or {}))
    assert set(documented) == set(module.ARGUMENT_SPEC)
    for name, declared in module.ARGUMENT_SPEC.items():
        doc = documented[name]
        assert doc["type"] == declared["type"], name
        assert doc.get("required", False) == declared.get("required", False), name
        assert doc.get("default") == declared.get("default"), name
        assert doc.get("choices") == declared.get("choices"), name
        assert doc["description"], name
    assert module.ARGUMENT_SPEC["password"]["no_log"] is True
    yaml.safe_load(module.EXAMPLES)
    yaml.safe_load(module.RETURN)
