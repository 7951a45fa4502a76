#!/usr/bin/python3
"""The display driver's own questions to the accessibility bus, against a tree that changes under them:
the application may take a control away between the walk that found it and the next question to it."""
import os
import sys
import tempfile
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display_driver  # noqa: E402
import pyatspi  # noqa: E402


def gone():
    return GLib.Error("atspi_error: No such object path '/org/a11y/atspi/accessible/2147483778'")


class State:
    def __init__(self, *states):
        self.states = states or (pyatspi.STATE_SHOWING,)

    def contains(self, state):
        return state in self.states


class Node:
    """An accessible whose questions start failing after `answers` of them, as one the application
    removed while the journey walked its window."""

    def __init__(self, role, name, children=(), answers=None, states=()):
        self.role, self._name, self.children, self.answers, self.states = role, name, list(children), answers, states

    def _asked(self):
        if self.answers is not None:
            if self.answers == 0:
                raise gone()
            self.answers -= 1

    def getRoleName(self):
        self._asked()
        return self.role

    @property
    def name(self):
        self._asked()
        return self._name

    def getState(self):
        self._asked()
        return State(*self.states)

    def __iter__(self):
        return iter(self.children)


class UnnamedControlsTest(unittest.TestCase):
    def setUp(self):
        self.driver = display_driver.Driver(tempfile.mkdtemp(), grab_tool=None)

    def test_a_control_taken_away_after_the_walk_is_no_control_and_no_error(self):
        # The walk asks its role, name and states once each; the removed row fails every later question.
        leaving = Node("push button", "Send the signed contract to Marco", answers=3)
        window = Node("frame", "Halvorn", [Node("push button", "Mark done"), leaving, Node("push button", "")])
        controls, unnamed = display_driver.unnamed_controls(self.driver, window)
        self.assertEqual(controls, ["push button 'Mark done'", "push button ''"])
        self.assertEqual(unnamed, ["push button ''"])

    def test_controls_that_stay_are_all_listed(self):
        window = Node("frame", "Halvorn", [Node("label", "Now"), Node("push button", "Replan"),
                                           Node("text", "Your answer"), Node("check box", " ")])
        controls, unnamed = display_driver.unnamed_controls(self.driver, window)
        self.assertEqual(controls, ["push button 'Replan'", "text 'Your answer'", "check box ' '"])
        self.assertEqual(unnamed, ["check box ' '"])


class GoneTest(unittest.TestCase):
    def test_a_control_is_gone_once_it_answers_no_question_or_says_it_is_defunct(self):
        cases = [
            ("answers", Node("push button", "Mark done"), False),
            ("answers no more", Node("push button", "Mark done", answers=0), True),
            ("defunct", Node("push button", "Mark done", states=(pyatspi.STATE_DEFUNCT,)), True),
            ("hidden but there", Node("push button", "Mark done", states=(pyatspi.STATE_ENABLED,)), False),
        ]
        for label, node, gone in cases:
            with self.subTest(label):
                self.assertEqual(display_driver.Driver.gone(node), gone)


if __name__ == "__main__":
    unittest.main()
