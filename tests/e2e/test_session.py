"""End-to-end sessions of the flockscope binary: start-up, menu and exit,
the request for a screen name, and failed exchanges (TLS refusals, service
errors). Every run talks only to the fake service on 127.0.0.1."""

from __future__ import annotations

import contextlib
import os
import re
import resource
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import harness
from fake_twitter import Reply
from harness import (CREDENTIALS, END_OF_INPUT, MENU, QUIT, FlockscopeTestCase, no_tweets,
                     run_flockscope, startup)

EMPTY_PAGE = Reply(body=b"[]")
MIB = 1 << 20


class StartupAndMenuTest(FlockscopeTestCase):

    def test_missing_credentials_file_is_reported_and_option_0_exits_with_3(self):
        with harness.fake_twitter() as fake:
            run = run_flockscope(fake, "0\n", config=None)
        self.assertEqual(run.status, 3)
        match = re.search(r"Reading twitterConfig\.json file\n(error: [^\n]*\n)", run.stdout)
        self.assertIsNotNone(match, run.stdout)
        error_line = match[1]
        self.assertIn("twitterConfig.json", error_line)
        self.assertIn("No such file or directory", error_line)
        self.assertEqual(run.stdout, startup(error_line) + MENU + QUIT)
        self.assertEqual(run.stderr, "")
        self.assertEqual(fake.connections, [])

    def test_credentials_file_must_be_a_regular_file_of_at_most_1_mib(self):
        padded = CREDENTIALS.config_json().encode()
        padded += b" " * (MIB - len(padded))
        cases = [
            # (what twitterConfig.json is, how it is made, the error line)
            ("a FIFO without a writer", os.mkfifo,
             "error: read twitterConfig.json: not a regular file\n"),
            ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path),
             "error: read twitterConfig.json: not a regular file\n"),
            ("a directory", os.mkdir, "error: read twitterConfig.json: Is a directory\n"),
            ("a file of 1 MiB and 1 byte", lambda path: path.write_bytes(padded + b" "),
             "error: read twitterConfig.json: larger than 1 MiB\n"),
            ("the credentials padded to 1 MiB", lambda path: path.write_bytes(padded), ""),
        ]
        # A program that read /dev/zero whole would fail inside this limit
        # instead of taking the machine's memory; AddressSanitizer cannot run
        # under it.
        wrapper = () if harness.has_address_sanitizer(harness.OPTIONS.binary) else (
            "prlimit", f"--as={1 << 30}", "--")
        for label, make, error_line in cases:
            with self.subTest(label):
                stdin = "1\njack\n0\n" if not error_line else "0\n"
                with harness.fake_twitter([EMPTY_PAGE]) as fake:
                    run = run_flockscope(fake, stdin, config=make, timeout=15.0,
                                         wrapper=wrapper)
                self.assertEqual(run.status, 3, run.stderr)
                self.assertEqual(run.stderr, "")
                if error_line:
                    self.assertEqual(run.stdout, startup(error_line) + MENU + QUIT)
                    self.assertEqual(fake.connections, [])
                else:
                    self.assertEqual(run.stdout, startup() + MENU + no_tweets("jack") + MENU
                                     + QUIT)
                    self.assertEqual(len(fake.requests), 1)
                    self.assertTrue(fake.requests[0].oauth.valid, fake.requests[0].oauth.problem)
                self.assertLess(run.elapsed, 10.0)

    def test_exit_status_and_menu_transcript_by_input(self):
        cases = [
            # (input, exit status, everything after the start-up text)
            ("0\n", 3, MENU + QUIT),
            ("0", 3, MENU + QUIT),
            ("", 0, MENU + END_OF_INPUT),
            ("2\n", 0, MENU + "selected 2 - Delete all Favs\n" + MENU + END_OF_INPUT),
            (" 3\t\r\n01\n\n0\n", 3,
             MENU + "selected 3 - Delete all Tweets and Favs\n" + MENU + "Invalid option\n"
             + MENU + "Invalid option\n" + MENU + QUIT),
        ]
        for stdin, status, tail in cases:
            with self.subTest(stdin=stdin):
                with harness.fake_twitter() as fake:
                    run = run_flockscope(fake, stdin)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stdout, startup() + tail)
                self.assertEqual(run.stderr, "")
                self.assertEqual(fake.connections, [], "no request without option 1")

    def test_prompt_is_readable_before_any_input(self):
        expected = startup() + MENU
        with harness.fake_twitter() as fake, \
                tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
            harness.write_config(Path(directory), CREDENTIALS)
            process = subprocess.Popen([str(harness.OPTIONS.binary)], cwd=directory,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE,
                                       env=harness.program_environment(fake))
            try:
                seen = b""
                deadline = time.monotonic() + 10
                while len(seen) < len(expected.encode()) and time.monotonic() < deadline:
                    ready, _, _ = select.select([process.stdout], [], [], 0.1)
                    if ready:
                        chunk = os.read(process.stdout.fileno(), 65536)
                        if not chunk:
                            break
                        seen += chunk
                self.assertEqual(harness.decode(seen), expected)
                self.assertIsNone(process.poll(), "the program waits for its input")
                rest, errors = process.communicate(b"0\n", timeout=harness.RUN_TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        self.assertEqual(harness.decode(rest), QUIT)
        self.assertEqual(errors, b"")
        self.assertEqual(process.returncode, 3)


class StandardOutputTest(FlockscopeTestCase):

    def test_output_that_cannot_be_written_stops_the_program_before_any_fetch(self):
        full = "error: write standard output: No space left on device\n"
        cases = [
            # (where standard output goes, input, arguments, exit status, stderr)
            ("/dev/full", "0\n", (), 1, full),
            ("/dev/full", "1\njack\n0\n", (), 1, full),
            ("/dev/full", "1\njack\n", (), 1, full),
            ("/dev/full", "", ("--version",), 1, full),
            # Standard output's reader has gone: the program dies of SIGPIPE.
            ("a pipe without a reader", "1\njack\n0\n", (), -signal.SIGPIPE, ""),
        ]
        for target, stdin, args, status, stderr in cases:
            with self.subTest(target=target, stdin=stdin, args=args):
                with output_to(target) as stdout:
                    with harness.fake_twitter([EMPTY_PAGE]) as fake:
                        run = run_flockscope(fake, stdin, stdout=stdout, args=args)
                self.assertEqual(run.status, status, run.stderr)
                self.assertEqual(run.stderr, stderr)
                self.assertEqual(fake.connections, [], "no fetch once output failed")

    def test_a_batch_stops_at_its_first_report_that_cannot_be_written(self):
        # The first 16 accounts are fetched side by side before any report is
        # written; the 17th would only start once the first is written.
        names = [f"user{i}" for i in range(17)]
        for options in ((), ("--json",)):
            with self.subTest(options=options):
                with output_to("/dev/full") as stdout:
                    with harness.fake_twitter([EMPTY_PAGE] * 17) as fake:
                        run = run_flockscope(fake, "", stdout=stdout, args=(*options, *names))
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stderr,
                                 "error: write standard output: No space left on device\n")
                sent = {r.params()["screen_name"] for r in fake.requests}
                self.assertIn("user0", sent)
                self.assertNotIn("user16", sent)


@contextlib.contextmanager
def output_to(target: str):
    """A descriptor for the program's standard output: /dev/full, or a pipe
    whose reader has gone."""
    if target == "/dev/full":
        stdout = os.open("/dev/full", os.O_WRONLY)
    else:
        reader, stdout = os.pipe()
        os.close(reader)
    try:
        yield stdout
    finally:
        os.close(stdout)


def read_until(stream, text: str, timeout: float = 10.0) -> str:
    """What the program writes on `stream` up to the first `text` (or all of
    it when `text` does not come within `timeout` seconds)."""
    seen = b""
    deadline = time.monotonic() + timeout
    while text.encode() not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.1)
        if ready:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
    return harness.decode(seen)


@contextlib.contextmanager
def default_signal_actions(*signals):
    """Children started inside take `signals` with their default action, even
    where this test process inherited them ignored (a background job of a
    shell ignores SIGINT and SIGQUIT), and so would pass them on."""
    previous = [signal.signal(number, signal.SIG_DFL) for number in signals]
    try:
        yield
    finally:
        for number, action in zip(signals, previous):
            signal.signal(number, action)


@contextlib.contextmanager
def waiting_program(fake, command: list):
    """The program started by `command` with the binary's path appended, in
    a fresh directory (process.directory) with the credentials, its three
    streams pipes; killed if still running at the end."""
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
        harness.write_config(Path(directory), CREDENTIALS)
        with default_signal_actions(signal.SIGINT, signal.SIGQUIT):
            process = subprocess.Popen([*command, str(harness.OPTIONS.binary)], cwd=directory,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE,
                                       env=harness.program_environment(fake))
        process.directory = directory
        try:
            yield process
        finally:
            if process.returncode is None and process.poll() is None:
                process.kill()
                process.wait()
            for stream in (process.stdin, process.stdout, process.stderr):
                stream.close()


class ProcessStateTest(FlockscopeTestCase):

    def test_closed_standard_descriptor_is_dev_null_not_a_socket(self):
        cases = [
            # (descriptor closed at start, stream still read, its text once
            # the failed analysis is over)
            (2, "stdout", no_tweets("jack") + MENU),
            (1, "stderr", "error: HTTP status 500\n"),
        ]
        for closed, stream_name, ready in cases:
            with self.subTest(closed=closed):
                with harness.fake_twitter([Reply(status=500, body=b"oops")]) as fake, \
                        waiting_program(fake, ["/bin/sh", "-c", f'exec "$0" {closed}>&-']) as process:
                    process.stdin.write(b"1\njack\n")
                    process.stdin.flush()
                    seen = read_until(getattr(process, stream_name), ready)
                    self.assertTrue(seen.endswith(ready), seen)
                    self.assertEqual(len(fake.requests), 1)
                    # libcurl has made its sockets by now.
                    self.assertEqual(os.readlink(f"/proc/{process.pid}/fd/{closed}"), "/dev/null")
                    process.stdin.write(b"0\n")
                    process.stdin.close()
                    self.assertEqual(process.wait(timeout=harness.RUN_TIMEOUT), 3)

    def test_no_core_dump_holds_the_credentials(self):
        _, hard = resource.getrlimit(resource.RLIMIT_CORE)
        if hard == 0:
            self.skipTest("core files are disabled for this test process")
        limit = "unlimited" if hard == resource.RLIM_INFINITY else str(hard)
        with harness.fake_twitter() as fake, \
                waiting_program(fake, ["prlimit", f"--core={limit}:{limit}", "--"]) as process:
            seen = read_until(process.stdout, MENU)
            self.assertTrue(seen.endswith(MENU), seen)
            with open(f"/proc/{process.pid}/limits", encoding="ascii") as limits:
                core = next(line for line in limits if line.startswith("Max core file size"))
            self.assertEqual(core.split()[4:6], ["0", limit], core)
            # SIGQUIT's default action dumps core where the limits allow it.
            os.kill(process.pid, signal.SIGQUIT)
            _, status = os.waitpid(process.pid, 0)
            process.returncode = -signal.SIGQUIT
            self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGQUIT,
                            status)
            self.assertFalse(os.WCOREDUMP(status), "a core file was written")
            self.assertEqual(sorted(p.name for p in Path(process.directory).iterdir()),
                             ["twitterConfig.json"])
        self.assertEqual(fake.connections, [])


class InterruptedFetchTest(FlockscopeTestCase):

    def test_signal_during_a_stalled_fetch_erases_the_progress_line(self):
        progress = "fetching @jack: page 1 of 3\u2026".encode()
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number.name):
                master, slave = os.openpty()  # standard error only is a terminal
                try:
                    with harness.fake_twitter([Reply(body=b"[]", delay=600)]) as fake, \
                            tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
                        harness.write_config(Path(directory), CREDENTIALS)
                        with default_signal_actions(signal.SIGINT):
                            process = subprocess.Popen(
                                [str(harness.OPTIONS.binary)], cwd=directory,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave,
                                env=harness.program_environment(fake))
                        try:
                            process.stdin.write(b"1\njack\n")
                            process.stdin.flush()
                            seen = b""
                            deadline = time.monotonic() + 10
                            while time.monotonic() < deadline and (
                                    progress not in seen or len(fake.requests) < 1):
                                if select.select([master], [], [], 0.1)[0]:
                                    seen += os.read(master, 4096)
                            self.assertIn(progress, seen)
                            self.assertEqual(len(fake.requests), 1, "the fetch is under way")
                            os.kill(process.pid, signal_number)
                            self.assertEqual(process.wait(timeout=10), -signal_number)
                        finally:
                            if process.poll() is None:
                                process.kill()
                                process.wait()
                            process.stdin.close()
                    while select.select([master], [], [], 0.2)[0]:
                        seen += os.read(master, 4096)
                finally:
                    os.close(master)
                    os.close(slave)
                self.assertTrue(seen.endswith(progress + b"\r\x1b[K"), seen)


class ScreenNameTest(FlockscopeTestCase):

    def test_screen_names_are_form_escaped_and_signed(self):
        cases = [
            # (typed line, screen name used, query string sent)
            ("jack", "jack", "count=200&screen_name=jack"),
            ("  Jack Dorsey \r", "Jack Dorsey", "count=200&screen_name=Jack+Dorsey"),
            ("zo\u00eb ~._-", "zo\u00eb ~._-", "count=200&screen_name=zo%C3%AB+~._-"),
            ("a&b=c+d%/?", "a&b=c+d%/?", "count=200&screen_name=a%26b%3Dc%2Bd%25%2F%3F"),
            ("", "", "count=200"),
            # A line of any length is read whole.
            ("b" * 5000, "b" * 5000, "count=200&screen_name=" + "b" * 5000),
        ]
        stdin = "".join(f"1\n{typed}\n" for typed, _, _ in cases) + "0\n"
        with harness.fake_twitter([EMPTY_PAGE] * len(cases)) as fake:
            run = run_flockscope(fake, stdin)
        self.assertEqual(run.status, 3)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.stdout, startup() + MENU
                         + "".join(no_tweets(name) + MENU for _, name, _ in cases) + QUIT)
        self.assertEqual(len(fake.requests), len(cases))
        self.assertEqual([c.number for c in fake.connections], [1], "one kept-alive connection")
        self.assertEqual(fake.failures, [])
        for request, (_, name, query) in zip(fake.requests, cases):
            with self.subTest(name=name):
                self.assertEqual(request.connection, 1)
                self.assertEqual(request.target, "/1.1/statuses/user_timeline.json?" + query)
                self.assertTrue(request.oauth.valid, request.oauth.problem)
        # Signed with the blank as %20 in the normalised parameters, which the
        # base string encodes once more.
        self.assertIn("screen_name%3DJack%2520Dorsey", fake.requests[1].oauth.base_string)
        self.assertNoSecretText(run, fake.requests)


class FailedExchangeTest(FlockscopeTestCase):

    def test_tls_peer_that_fails_verification_is_refused(self):
        cases = [
            # (certificate presented, input, exit status, end of stdout)
            ("untrusted", "1\njack\n0\n", 3, QUIT),
            ("wrong_host", "1\njack\n", 0, END_OF_INPUT),
        ]
        for certificate, stdin, status, ending in cases:
            with self.subTest(certificate=certificate):
                with harness.fake_twitter([EMPTY_PAGE], certificate=certificate) as fake:
                    run = run_flockscope(fake, stdin)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stdout, startup() + MENU + no_tweets("jack") + MENU + ending)
                self.assertRefusedPeer(run, fake)

    def test_service_refusals_reach_stderr_only(self):
        cases = [
            # (answer, stderr pattern)
            (Reply.json({"errors": [{"code": 32, "message": "Could not authenticate you."}]},
                        status=401),
             re.escape("error: twitter: 32 Could not authenticate you.\n")),
            (Reply(status=500, body=b"<html><body>Internal Server Error</body></html>"),
             r"error: HTTP status 500\n"),
        ]
        for reply, stderr_pattern in cases:
            with self.subTest(status=reply.status):
                with harness.fake_twitter([reply]) as fake:
                    run = run_flockscope(fake, "1\njack\n0\n")
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stdout, startup() + MENU + no_tweets("jack") + MENU + QUIT)
                self.assertRegex(run.stderr, "^" + stderr_pattern + r"\Z")
                self.assertEqual(len(fake.requests), 1, "no retry")
                self.assertEqual(fake.failures, [])
                self.assertTrue(fake.requests[0].oauth.valid, fake.requests[0].oauth.problem)
                self.assertNoSecretText(run, fake.requests)


if __name__ == "__main__":
    harness.main()
