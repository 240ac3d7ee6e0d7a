"""flockscope end to end on the progress line of a long read: reading saved
statuses (--input=-) from a pipe that pauses, standard error a terminal,
the line "reading: N posts, X MiB…" is drawn once the read has gone on for
a second and erased before the run ends, and the report is the one a run
without a terminal writes; with standard error not a terminal, with
--quiet, or a read that ends within the second, nothing is written there.

Every run reads saved statuses and needs no service; the proxy variables
point at a closed local port."""

from __future__ import annotations

import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import FlockscopeTestCase

# The progress line as drawn (of a total once standard input is copied and
# its size known), and as erased.
LINE = re.compile(rb"\rreading: (\d+) posts?, \d+\.\d( of \d+\.\d)? MiB\xe2\x80\xa6\x1b\[K")
ERASE = b"\r\x1b[K"


def saved_lines() -> list[bytes]:
    """The fixture statuses as JSON Lines, one account's worth."""
    statuses = harness.fixture_statuses()[:60]
    return [(json.dumps(status) + "\n").encode() for status in statuses]


def environment() -> dict:
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    for name in ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"):
        env[name] = "http://127.0.0.1:1"
    return env


def run_paused(args: list[str], lines: list[bytes], pause: float, terminal: bool):
    """The binary run on `args`, its standard input a pipe given the first
    half of `lines`, then after `pause` seconds the rest; standard error a
    terminal when `terminal`. Its status, standard output and standard
    error."""
    master = slave = None
    if terminal:
        master, slave = harness.raw_pty()
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-progress-") as directory:
        process = subprocess.Popen([str(harness.OPTIONS.binary), *args], cwd=directory,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=slave if terminal else subprocess.PIPE,
                                   env=environment())
        chunks: list = []
        reader = None
        if terminal:
            os.close(slave)
            reader = threading.Thread(target=harness.drain_terminal, args=(master, chunks),
                                      daemon=True)
            reader.start()
        try:
            half = len(lines) // 2
            process.stdin.write(b"".join(lines[:half]))
            process.stdin.flush()
            time.sleep(pause)
            out, err = process.communicate(b"".join(lines[half:]), timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        if reader is not None:
            reader.join(10)
            os.close(master)
            err = b"".join(chunks)
    return process.returncode, out, err


class ReadProgressTest(FlockscopeTestCase):
    def test_a_long_read_on_a_terminal_shows_its_line_and_erases_it(self):
        lines = saved_lines()
        for options in (["--input=-"], ["--input=-", "--json"]):
            with self.subTest(options=options):
                status, expected_out, expected_err = run_paused(options, lines, 0, False)
                self.assertEqual((status, expected_err), (0, b""))
                # Long enough, on a terminal: drawn, then erased last.
                status, out, err = run_paused(options, lines, 1.5, True)
                self.assertEqual(status, 0)
                self.assertEqual(out, expected_out)
                drawn = LINE.findall(err)
                self.assertTrue(drawn, err)
                self.assertTrue(all(int(posts) <= len(lines) for posts, _ in drawn), err)
                self.assertTrue(err.endswith(ERASE), err)
                self.assertEqual(LINE.sub(b"", err).replace(ERASE, b""), b"", err)
                # Long enough, not a terminal: nothing.
                status, out, err = run_paused(options, lines, 1.5, False)
                self.assertEqual((status, out, err), (0, expected_out, b""))
                # On a terminal, within the second, or with --quiet: nothing.
                status, out, err = run_paused(options, lines, 0, True)
                self.assertEqual((status, out, err), (0, expected_out, b""))
                status, out, err = run_paused(["--quiet", *options], lines, 1.5, True)
                self.assertEqual((status, out, err), (0, expected_out, b""))


if __name__ == "__main__":
    harness.main()
