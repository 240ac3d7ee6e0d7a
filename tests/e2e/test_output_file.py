"""flockscope end to end on where its output goes: -o onto what is already
there (a device, a FIFO, a link to standard output), the signals that end
a run while its -o temporary is open, usage errors that quote what was
typed, and an HTML page bound for a terminal.

Every run reads saved statuses (--input) and needs no service; the proxy
variables point at a closed local port."""

from __future__ import annotations

import json
import os
import pty
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import FlockscopeTestCase


def saved_lines() -> bytes:
    """The fixture statuses as JSON Lines, one account's worth."""
    statuses = harness.fixture_statuses()[:50]
    return "".join(json.dumps(status) + "\n" for status in statuses).encode()


def environment() -> dict:
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    for name in ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"):
        env[name] = "http://127.0.0.1:1"
    return env


class OutputFileTest(FlockscopeTestCase):
    def setUp(self):
        self._directory = tempfile.TemporaryDirectory(prefix="flockscope-e2e-output-")
        self.scratch = Path(self._directory.name)
        self.addCleanup(self._directory.cleanup)

    def run_program(self, args, stdin: bytes = b"", **options) -> subprocess.CompletedProcess:
        return subprocess.run([str(harness.OPTIONS.binary), *args], input=stdin,
                              capture_output=True, cwd=self.scratch, env=environment(),
                              timeout=harness.RUN_TIMEOUT, **options)

    def report(self) -> bytes:
        done = self.run_program(["--input=-"], saved_lines())
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def temporaries(self) -> list[str]:
        return sorted(p.name for p in self.scratch.iterdir() if p.name.startswith("."))

    def test_a_device_is_written_in_place(self):
        node = self.scratch / "null"
        try:
            os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            node.symlink_to("/dev/null")
        link = self.scratch / "to-null"
        link.symlink_to("/dev/null")
        # Never the system's /dev/null itself: a program that replaced what
        # it writes to would replace it for the whole machine.
        for path in (node, link):
            with self.subTest(path=str(path)):
                kind = os.lstat(path).st_mode
                done = self.run_program(["--input=-", "-o", str(path)], saved_lines())
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(stat.S_IFMT(os.lstat(path).st_mode), stat.S_IFMT(kind))
                self.assertTrue(stat.S_ISCHR(os.stat(path).st_mode))
                self.assertEqual(self.temporaries(), [])

    def test_a_fifo_is_written_to_its_reader(self):
        fifo = self.scratch / "fifo"
        os.mkfifo(fifo)
        read = []
        reader = threading.Thread(target=lambda: read.append(fifo.read_bytes()), daemon=True)
        reader.start()
        done = self.run_program(["--input=-", "-o", str(fifo)], saved_lines())
        reader.join(harness.RUN_TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(read, [self.report()])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_a_link_to_standard_output_writes_there(self):
        link = self.scratch / "stdout"
        link.symlink_to("/proc/self/fd/1")
        done = self.run_program(["--input=-", "-o", str(link)], saved_lines())
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, self.report())
        self.assertTrue(link.is_symlink())
        self.assertEqual(self.temporaries(), [])

    def test_a_replaced_file_keeps_its_mode(self):
        page = self.scratch / "report.txt"
        page.write_text("before")
        page.chmod(0o600)
        done = self.run_program(["--input=-", "-o", str(page)], saved_lines())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(stat.S_IMODE(page.stat().st_mode), 0o600)
        self.assertEqual(page.read_bytes(), self.report())

    def test_every_signal_that_ends_the_run_removes_the_temporary(self):
        signals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
                   signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM)
        page = self.scratch / "report.txt"
        for number in signals:
            with self.subTest(signal=number.name):
                page.write_text("before")
                # The run waits for standard input, its temporary open.
                process = subprocess.Popen([str(harness.OPTIONS.binary), "--input=-", "-o",
                                            str(page)], stdin=subprocess.PIPE,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           cwd=self.scratch, env=environment())
                try:
                    deadline = time.monotonic() + harness.RUN_TIMEOUT
                    while not self.temporaries() and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertEqual(len(self.temporaries()), 1)
                    process.stdin.write(saved_lines()[:100])
                    process.stdin.flush()
                    process.send_signal(number)
                    process.wait(harness.RUN_TIMEOUT)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                    process.stdin.close()
                    process.stderr.close()
                self.assertEqual(process.returncode, -number)
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(page.read_text(), "before")

    def test_usage_errors_show_control_characters_escaped(self):
        cases = (("--tz=\x1b[31mRed", "'\\x1b[31mRed'"),
                 ("--since=2024-01-0\x1b]0;t\x07", "\\x1b]0;t\\x07"),
                 ("--color=\x1b[2J", "\\x1b[2J"))
        for argument, shown in cases:
            with self.subTest(argument=argument):
                done = self.run_program([argument, "alice"])
                self.assertEqual(done.returncode, 2)
                self.assertIn(shown, done.stderr.decode())
                self.assertNotIn(b"\x1b", done.stderr)
                self.assertNotIn(b"\x07", done.stderr)

    def test_an_html_page_for_a_terminal_is_noted_and_written(self):
        note = ("note: the HTML page is meant for -o FILE or a redirection (> FILE); "
                "it is written to the terminal as asked\n")
        master, slave = pty.openpty()
        chunks = []
        reader = threading.Thread(target=harness.drain_terminal, args=(master, chunks),
                                  daemon=True)
        reader.start()
        process = subprocess.Popen([str(harness.OPTIONS.binary), "--input=-", "--format=html"],
                                   stdin=subprocess.PIPE, stdout=slave, stderr=subprocess.PIPE,
                                   cwd=self.scratch, env=environment())
        os.close(slave)
        err = process.communicate(saved_lines(), timeout=harness.RUN_TIMEOUT)[1]
        reader.join(harness.RUN_TIMEOUT)
        os.close(master)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(err.decode(), note)
        self.assertIn(b"<!DOCTYPE html>", b"".join(chunks))
        # To a pipe or a file, nothing is said.
        piped = self.run_program(["--input=-", "--format=html"], saved_lines())
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        page = self.scratch / "page.html"
        filed = self.run_program(["--input=-", "--format=html", "-o", str(page)], saved_lines())
        self.assertEqual((filed.returncode, filed.stderr), (0, b""))
        self.assertEqual(page.read_bytes(), piped.stdout)


if __name__ == "__main__":
    harness.main()
