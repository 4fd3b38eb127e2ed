# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers
"""Paths into documents and back, talon-fleet's lines, diffs and messages."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import xml.etree.ElementTree as ET

import pytest

from ansible_collections.talon.receivers.plugins.module_utils import talon_fleet as tf


def test_document_of_sets_attributes_and_rows():
    text = tf.document_of({
        "SATELLITE/SIGNAL@RF": 1210.5,
        "SATELLITE/LNB/LNBSpec@LOFrequency": "9750",
        "SATELLITE/LNB/LNBControl@Power": True,
        "SATELLITE/SIGNAL@SymbolRate": 27500.0,
        "CONTENT/TRANSPORT_STREAM/PID": [{"Number": 100, "Processing": "MPE"}, {"Number": 200, "Processing": "MPE"}],
    })
    root = ET.fromstring(text)
    assert root.tag == "ORIN_CONFIG"
    assert root.find("SATELLITE/SIGNAL").attrib == {"RF": "1210.5", "SymbolRate": "27500"}
    assert root.find("SATELLITE/LNB/LNBSpec").get("LOFrequency") == "9750"
    assert root.find("SATELLITE/LNB/LNBControl").get("Power") == "ON"
    assert [p.get("Number") for p in root.findall("CONTENT/TRANSPORT_STREAM/PID")] == ["100", "200"]
    # One SATELLITE element holds both of its children.
    assert len(root.findall("SATELLITE")) == 1


@pytest.mark.parametrize("config, problem", [
    ({"SATELLITE/SIGNAL@": 1}, "names no attribute"),
    ({"SATELLITE/SIGNAL": 1}, "a path is ELEMENT"),
    ({"CONTENT/TRANSPORT_STREAM/PID": {"Number": 1}}, "a table"),
    ({"CONTENT/TRANSPORT_STREAM/PID": ["100"]}, "each row is a mapping"),
])
def test_document_of_refuses_bad_paths(config, problem):
    with pytest.raises(ValueError, match=problem):
        tf.document_of(config)


def test_paths_of_reads_what_document_of_writes():
    config = {"SATELLITE/SIGNAL@RF": "1250", "CONTENT/TRANSPORT_STREAM/PID": [{"Number": "7000", "Processing": "MPE"}]}
    assert tf.paths_of(tf.document_of(config)) == config
    nested = tf.paths_of('<ORIN_CONFIG><CONTENT><TRANSPORT_STREAM><PID Number="NULL" Processing="RAW">'
                         '<DESTINATION IPAddress="239.1.1.1" Port="5000"/></PID></TRANSPORT_STREAM></CONTENT>'
                         '</ORIN_CONFIG>')
    assert nested == {"CONTENT/TRANSPORT_STREAM/PID": [
        {"Number": "NULL", "Processing": "RAW",
         "rows": [{"element": "DESTINATION", "IPAddress": "239.1.1.1", "Port": "5000"}]}]}


def test_parse_lines_takes_the_receiver_and_the_summary():
    out = ('{"name":"rx-1","address":"127.0.0.2","status":"changed","changes":[]}\n'
           '{"summary":{"verb":"apply","receivers":1,"changed":1,"exit":0}}\n')
    receiver, summary, rc = tf.parse_lines(out, "", 0)
    assert receiver["status"] == "changed" and summary["exit"] == 0 and rc == 0
    with pytest.raises(tf.TalonFleetError, match="no verb"):
        tf.parse_lines("", "talon-fleet: no verb\n", 1)
    with pytest.raises(tf.TalonFleetError, match="not JSON"):
        tf.parse_lines("garbage\n", "", 0)


def test_diff_and_failure_messages():
    changes = [{"path": "SATELLITE/SIGNAL@RF", "before": "1200", "after": "1250"},
               {"path": "CONTENT/TRANSPORT_STREAM/PID", "before": "", "after": "Number=7000 Processing=MPE"}]
    assert tf.diff_of(changes) == {
        "before": "SATELLITE/SIGNAL@RF 1200\n",
        "after": "SATELLITE/SIGNAL@RF 1250\nCONTENT/TRANSPORT_STREAM/PID Number=7000 Processing=MPE\n"}
    message = tf.failure_message({"status": "no_session", "error": "no answer"}, "10.1.0.11")
    assert "no session with the receiver at 10.1.0.11: no answer" in message and "unreachable" in message
    assert tf.failure_message({"status": "rolled_back", "error": "no lock within 30 s"}, "a").startswith(
        "the change was rolled back at a")
