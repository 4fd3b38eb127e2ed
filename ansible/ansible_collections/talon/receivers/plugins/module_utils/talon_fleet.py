# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""What the modules share: running talon-fleet for one receiver, reading its
JSON lines, and turning configuration paths into documents and back."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import xml.etree.ElementTree as ET

# Elements whose occurrences are the rows of a table.
ROW_ELEMENTS = ("PID", "PAT", "Program", "IP_Remap_Rule", "PROGRAM")


# The options every module takes to reach a receiver (documented in the
# doc fragment talon.receivers.receiver).
RECEIVER_ARGS = dict(
    address=dict(type="str", required=True),
    password=dict(type="str", required=True, no_log=True),
    talon_fleet=dict(type="path", default="talon-fleet"),
)


class TalonFleetError(Exception):
    """talon-fleet could not be run, or said nothing a module can use."""


def run_fleet(module, args, password):
    """Runs talon-fleet with ``args`` and ``--json``; the password goes
    through the environment, never the command line. Returns the receiver's
    JSON line, the summary and the exit status."""
    command = [module.params["talon_fleet"]] + list(args) + ["--json"]
    rc, out, err = module.run_command(command, environ_update={"TALON_PASSWORD": password})
    return parse_lines(out, err, rc)


def json_items(out):
    """Each object of talon-fleet's --json output, in order."""
    for line in out.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            yield json.loads(line)
        except ValueError:
            raise TalonFleetError("talon-fleet wrote a line that is not JSON: %s" % line[:200])


def parse_lines(out, err, rc):
    """The receiver's line and the summary of talon-fleet's --json output."""
    receiver, summary = None, None
    for item in json_items(out):
        if "summary" in item:
            summary = item["summary"]
        elif receiver is None:
            receiver = item
    if receiver is None:
        message = (err or "").strip() or "no result (exit status %d)" % rc
        raise TalonFleetError("talon-fleet: %s" % message)
    return receiver, summary, rc


def _text(value):
    """A value as the configuration file writes it: booleans as ON/OFF."""
    if isinstance(value, bool):
        return "ON" if value else "OFF"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def document_of(config):
    """A partial configuration document from ``config``: ``{"SATELLITE/SIGNAL@RF":
    1210.5}`` sets one attribute; ``{"CONTENT/TRANSPORT_STREAM/PID": [{"Number":
    "100", "Processing": "MPE"}]}`` gives a table's rows (replacing them)."""
    root = ET.Element("ORIN_CONFIG")

    def element(path):
        node = root
        for name in [part for part in path.split("/") if part]:
            child = node.find(name)
            if child is None:
                child = ET.SubElement(node, name)
            node = child
        return node

    for path, value in sorted(config.items()):
        if "@" in path:
            where, attribute = path.rsplit("@", 1)
            if not attribute:
                raise ValueError("%s names no attribute" % path)
            element(where).set(attribute, _text(value))
            continue
        parent, _, table = path.rpartition("/")
        if table not in ROW_ELEMENTS or not isinstance(value, list):
            raise ValueError("%s: a path is ELEMENT/...@ATTRIBUTE, or a table (%s) with a list of rows"
                             % (path, ", ".join(ROW_ELEMENTS)))
        holder = element(parent)
        for row in value:
            if not isinstance(row, dict):
                raise ValueError("%s: each row is a mapping of attributes" % path)
            ET.SubElement(holder, table, dict((k, _text(v)) for k, v in sorted(row.items())))
    return ET.tostring(root, encoding="unicode") + "\n"


def paths_of(text):
    """A configuration document as paths: attributes to values, tables to lists of rows."""
    root = ET.fromstring(text)
    out = {}

    def walk(node, path):
        for name, value in node.attrib.items():
            out["%s@%s" % (path, name)] = value
        for child in node:
            child_path = "%s/%s" % (path, child.tag) if path else child.tag
            if child.tag in ROW_ELEMENTS:
                row = dict(child.attrib)
                nested = [dict(grandchild.attrib, element=grandchild.tag) for grandchild in child]
                if nested:
                    row["rows"] = nested
                out.setdefault(child_path, []).append(row)
            else:
                walk(child, child_path)

    walk(root, "")
    return out


def diff_of(changes):
    """Before and after texts for Ansible's --diff, a line per difference."""
    before, after = [], []
    for change in changes:
        if change.get("before"):
            before.append("%s %s\n" % (change["path"], change["before"]))
        if change.get("after"):
            after.append("%s %s\n" % (change["path"], change["after"]))
    return {"before": "".join(before), "after": "".join(after)}


def failure_message(receiver, address):
    """Why a receiver's result is a failure of the task."""
    status = receiver.get("status", "failed")
    error = receiver.get("error") or status
    if status == "no_session":
        return ("no session with the receiver at %s: %s (a module cannot report a host unreachable, "
                "so the task fails)" % (address, error))
    if status == "rolled_back":
        return "the change was rolled back at %s: %s" % (address, error)
    return "%s at %s: %s" % (status, address, error)


# The verbs talon.receivers.fleet runs, and those that change receivers
# (run with --check in check mode).
FLEET_VERBS = ("backup", "diff", "apply", "status", "firmware")
CHANGING_VERBS = ("apply", "firmware")
# Statuses that fail the task; drift fails only outside check mode.
FAILED_STATUSES = ("failed", "no_session", "mismatch", "refused", "rolled_back", "not_attempted")


def fleet_command(params, hosts, inventory, check_mode):
    """talon-fleet's command line for one run over ``hosts`` of ``inventory``."""
    verb = params.get("verb") or "backup"
    if verb not in FLEET_VERBS:
        raise ValueError("verb is one of %s, not %s" % (", ".join(FLEET_VERBS), verb))
    if not inventory:
        raise ValueError("no inventory: give inventory, or run the play with -i INVENTORY")
    if not hosts:
        raise ValueError("no hosts: give limit, or run it in a play with hosts")
    command = [params.get("talon_fleet") or "talon-fleet", verb, "--inventory", inventory,
               "--limit", ",".join(hosts), "--json"]
    if check_mode and verb in CHANGING_VERBS:
        command.append("--check")
    for option in ("golden", "manifest", "message", "parallel", "canary", "max_fail"):
        value = params.get(option)
        if value is not None and value != "":
            command += ["--" + option.replace("_", "-"), str(value)]
    for size in params.get("batch") or []:
        command += ["--batch", str(size)]
    return command


def fleet_results(out, err, rc, check_mode):
    """The task's result from one run's JSON lines: each receiver by name,
    the summary, changed, and failed with a message naming the receivers
    that failed."""
    receivers, summary = {}, None
    for item in json_items(out):
        if "summary" in item:
            summary = item["summary"]
        elif "name" in item:
            receivers[item["name"]] = item
    if summary is None:
        message = (err or "").strip() or "no result (exit status %d)" % rc
        raise TalonFleetError("talon-fleet: %s" % message)
    statuses = dict((name, r.get("status", "failed")) for name, r in receivers.items())
    failing = sorted(name for name, status in statuses.items() if status in FAILED_STATUSES)
    # In check mode a difference is what would change.
    changing = ("changed", "drift") if check_mode else ("changed",)
    result = dict(receivers=receivers, summary=summary, rc=rc,
                  changed=any(s in changing for s in statuses.values()))
    if failing:
        result["failed"] = True
        result["msg"] = "; ".join("%s: %s" % (name, failure_message(receivers[name], receivers[name].get("address", "")))
                                  for name in failing)
    return result
