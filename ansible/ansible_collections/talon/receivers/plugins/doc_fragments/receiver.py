# -*- coding: utf-8 -*-
# Copyright 2026 The TALON developers

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """The options every module of the collection takes to reach a receiver."""

    DOCUMENTATION = r"""
options:
  address:
    description: The receiver's IPv4 address.
    type: str
    required: true
  password:
    description: The receiver's password (handed to talon-fleet through its environment, never its command line).
    type: str
    required: true
  talon_fleet:
    description: The talon-fleet program.
    type: path
    default: talon-fleet
"""
