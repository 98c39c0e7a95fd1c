"""Leaving a recovery early: a loop left with break, an iterator closed, Ctrl-C. Each stops the
scan and ends its thread, and the time bounds here are liveness checks (generous), not
measurements."""

import gc
import itertools
import os
import signal
import threading
import time

import pytest

import dbsalvage
from conftest import as_jsonl, threads_now


def test_break_stops_the_scan_and_ends_its_thread(large):
    before = threads_now()
    for row in dbsalvage.recover(large, mode="faithful"):
        assert threads_now() == before + 1  # the scan's own thread
        break
    assert threads_now() == before


def test_close_stops_the_scan_and_ends_its_thread(large):
    before = threads_now()
    rows = dbsalvage.recover(large, mode="faithful")
    first = next(rows)
    rows.close()
    assert threads_now() == before
    assert list(rows) == []
    # The same scan again gives the same first row: nothing was left behind.
    assert as_jsonl(next(iter(dbsalvage.recover(large, mode="faithful")))) == as_jsonl(first)


def test_a_scan_never_started_holds_no_thread(large):
    before = threads_now()
    rows = dbsalvage.recover(large)
    assert threads_now() == before
    del rows


class MadeRow(BaseException):
    """A row made without running bytecode."""


def test_ctrl_c_raises_keyboard_interrupt_while_the_scan_searches(large, monkeypatch):
    """The extended recovery of `large` searches for seconds before its first row, so the
    iterator is waiting in the native module when SIGINT comes: the handler must run there,
    before any row is made, and not once the search has ended.

    Python runs signal handlers between bytecodes (and in some C functions), so the rows here
    are made by types whose constructors are C and check nothing (BaseException stores its
    arguments, itertools.chain too): a handler that ran only once the first row came back would
    find that row made."""
    before = threads_now()
    monkeypatch.setattr(dbsalvage._recover, "Row", MadeRow)
    monkeypatch.setattr(dbsalvage._recover, "Place", itertools.chain)
    seen = []

    def on_signal(number, frame):
        seen.append((time.monotonic(), sum(isinstance(o, MadeRow) for o in gc.get_objects())))
        raise KeyboardInterrupt

    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, on_signal)
    timer = threading.Timer(0.3, interrupt)
    finished = False
    try:
        with pytest.raises(KeyboardInterrupt):
            timer.start()
            for _ in dbsalvage.recover(large):
                pass
            finished = True
            time.sleep(60)  # wait for the signal
        raised = time.monotonic()
    finally:
        timer.join()
        signal.signal(signal.SIGINT, previous)
    assert not finished, "the scan ended before the signal came: the database is too small"
    [(handled, rows_made)] = seen
    assert rows_made == 0, "the signal was handled only once the search had ended"
    assert handled - sent[0] < 30 and raised - handled < 30
    assert threads_now() == before
    # The module is usable afterwards.
    monkeypatch.undo()
    assert isinstance(next(iter(dbsalvage.recover(large, mode="faithful"))), dbsalvage.Row)


def test_a_scan_read_from_another_thread_stops_on_close(large):
    """Rows may be read on any thread; the scanning thread never needs the interpreter."""
    before = threads_now()
    rows = dbsalvage.recover(large, mode="faithful")
    got = []
    reader = threading.Thread(target=lambda: got.append(next(rows)))
    reader.start()
    reader.join(60)
    assert got and not reader.is_alive()
    rows.close()
    assert threads_now() == before
