"""The command line of flockscope end to end: accounts named as arguments
and analysed in a batch (text blocks or JSON Lines), and the options that
shape both modes (--pages, --config, --full-text, --color,
--wait-on-rate-limit, --help, --version), against the fake service.

The text blocks of a batch are compared with the matching parts of an
interactive run of the same accounts and with the report oracle of the
harness; the JSON values are computed here from the statuses sent."""

from __future__ import annotations

import collections
import json
import os
import re
import select
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import harness
from fake_twitter import Reply
from harness import (ACTIVITY_MEMBERS, CREDENTIALS, CYAN, GREEN, INTERACTIVE_PREFIX,
                     JSON_MEMBERS, MENU, QUIT, RED, RESET, SGR, WEEK, FlockscopeTestCase,
                     Unordered, aligned, batch_blocks, canonical, error_texts, expected_json,
                     expected_report, fresh_statuses, json_lines, no_tweets, ordered_counts,
                     page_body, plain_no_tweets, rate_limited, reset_suffix, route_by_screen_name,
                     run_batch, run_flockscope, seam_pages, source_name, startup, text_of,
                     uncoloured, uncoloured_blocks)

TIMELINE_PATH = "/1.1/statuses/user_timeline.json"
EMPTY_PAGE = Reply(body=b"[]")
MAX_WAIT = 16 * 60


# ---------------------------------------------------------------------------
# Helpers
# ---------------------------------------------------------------------------


def one_account_output(interactive, name: str, statuses) -> tuple[int, list]:
    """The exit status and output blocks of a run that analyses one account:
    the interactive session (coloured) or the batch (not coloured)."""
    if interactive:
        return 3, [startup() + MENU, *expected_report(name, statuses), MENU + QUIT]
    return 0, uncoloured_blocks(batch_blocks(name, statuses))


def by_account(requests) -> dict:
    """The queries sent for each account, in the order they came: accounts of
    a batch are fetched side by side, so only each account's own order is
    fixed."""
    queries = {}
    for request in requests:
        queries.setdefault(request.params().get("screen_name"), []).append(request.query)
    return queries

def interactive_parts(stdout: str, count: int) -> list[str]:
    """The parts of an interactive transcript after each "enter username: @"
    up to the next menu."""
    parts = []
    for piece in stdout.split("enter username: @")[1:]:
        end = piece.find(MENU)
        parts.append(piece if end < 0 else piece[:end])
    assert len(parts) == count, stdout
    return parts


def interactive_input(names) -> str:
    return "".join(f"1\n{name}\n" for name in names) + "0\n"


def unique_by_id(pages: list[list[dict]]) -> list[dict]:
    seen, result = set(), []
    for page in pages:
        for status in page:
            if status["id"] not in seen:
                seen.add(status["id"])
                result.append(status)
    return result


def rate_limit_line(epoch=None) -> str:
    return ("error: twitter: 88 Rate limit exceeded"
            + ("" if epoch is None else reset_suffix(epoch)) + "\n")


class Timed:
    """A route that records when each request arrived (time.time())."""

    def __init__(self, route):
        self.route = route
        self.arrivals: list[float] = []
        self.lock = threading.Lock()

    def __call__(self, request):
        with self.lock:
            self.arrivals.append(time.time())
        return self.route(request)


def rate_limited_then(pages: list[Reply], limited_at: int, lead: float,
                      times: int = 1) -> tuple[Timed, list]:
    """A route answering `pages` in order, except that request `limited_at`
    and the `times`-1 after it get a 429 whose reset lies `lead` seconds
    after the moment it is sent; the list returned collects those resets."""
    resets: list[int] = []
    state = {"served": 0}
    lock = threading.Lock()

    def route(request):
        with lock:
            k = state["served"]
            state["served"] += 1
            if limited_at <= k < limited_at + times:
                resets.append(int(time.time() + lead))
                return rate_limited(resets[-1])
            page = k if k < limited_at else k - times
        return pages[page] if page < len(pages) else harness.UNSCRIPTED

    return Timed(route), resets


def run_on_terminal(fake, args, env=None, timeout: float = harness.RUN_TIMEOUT):
    """A run whose standard output is a pseudo-terminal (output processing
    off, so that bytes arrive as written); stderr is a pipe."""
    master, slave = harness.raw_pty()
    chunks = []
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
        harness.write_config(Path(directory), CREDENTIALS)
        process = subprocess.Popen([str(harness.OPTIONS.binary), *args], cwd=directory,
                                   stdin=subprocess.DEVNULL, stdout=slave,
                                   stderr=subprocess.PIPE,
                                   env=harness.program_environment(fake, env))
        os.close(slave)
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    data = os.read(master, 65536)
                except OSError:   # the terminal's other side is closed
                    break
                if not data:
                    break
                chunks.append(data)
            errors = process.communicate(timeout=timeout)[1]
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
    return harness.Run(process.returncode, harness.decode(b"".join(chunks)),
                       harness.decode(errors), 0.0)


# ---------------------------------------------------------------------------
# Timeline data
# ---------------------------------------------------------------------------


def three_accounts():
    """The accounts of the text batch: "alpha" with three seamed pages of
    200, "quiet" without tweets, "broken" whose second page fails."""
    alpha_pages = seam_pages(fresh_statuses(3 * 200 - 2, seed=11), 3)
    broken = fresh_statuses(200, seed=12, newest_id=1_200_000_000_000_000_000)
    scripts = {
        "alpha": [Reply(body=page_body(page)) for page in alpha_pages],
        "quiet": [EMPTY_PAGE],
        "broken": [Reply(body=page_body(broken)), Reply(status=500, body=b"upstream timeout")],
    }
    reported = {"alpha": unique_by_id(alpha_pages), "quiet": [], "broken": broken}
    return scripts, reported


def json_statuses() -> list[dict]:
    """598 statuses with service text that needs care: control characters,
    quotes and backslashes, words tied in count that sort differently by
    bytes than by letters, a hashtag counted 3 times, a client name with
    control characters."""
    statuses = fresh_statuses(3 * 200 - 2, seed=21)
    for i in range(0, 12 * 43, 43):
        statuses[i]["text"] += " ctl\x1b[7mword\u009b zeta \u00e9a \u00c9b\u00e8ne Zeta"
    for i in range(5, 5 + 11 * 17, 17):
        statuses[i]["text"] += ' q"uo\\te/'
    for i in (3, 250, 500):
        statuses[i]["text"] += " #esc\x07tag"
    for i in (7, 8, 300, 420):
        statuses[i]["source"] = ('<a href="https://client.invalid/" rel="nofollow">'
                                 'Term\x1b]0;"x"\x07Client\x7f</a>')
    statuses[0]["created_at"] += "\x1b[2K"
    return statuses


def full_text_statuses(count: int) -> list[dict]:
    """Statuses of three kinds in turn: a string full_text that differs from
    text, a null full_text, a numeric full_text; only the first kind has
    its full_text analysed."""
    statuses = fresh_statuses(count, seed=31)
    for i, status in enumerate(statuses):
        if i % 3 == 0:
            status["full_text"] = status["text"] + " untruncated_tail"
            status["text"] = status["text"][:20] + " truncated_head"
        elif i % 3 == 1:
            status["full_text"] = None
        else:
            status["full_text"] = 12345
    return statuses


def as_analysed_with_full_text(statuses: list[dict]) -> list[dict]:
    result = []
    for status in statuses:
        copy = dict(status)
        if isinstance(status.get("full_text"), str):
            copy["text"] = status["full_text"]
        result.append(copy)
    return result


# ---------------------------------------------------------------------------
# Tests
# ---------------------------------------------------------------------------


class BatchTextTest(FlockscopeTestCase):
    """Three accounts analysed from the command line, against the same
    accounts typed at the menu."""

    NAMES = ["alpha", "quiet", "broken"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        scripts, cls.reported = three_accounts()
        with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
            cls.interactive = run_flockscope(fake, interactive_input(cls.NAMES))
        cls.interactive_requests = fake.requests
        cls.runs = {}
        for label, args, env in [
                ("always", ["--color=always"], {"NO_COLOR": None}),
                ("always over NO_COLOR", ["--color=always"], {"NO_COLOR": "1"}),
                ("default", [], {"NO_COLOR": None}),
                ("auto", ["--color=auto"], {"NO_COLOR": None}),
                ("never", ["--color", "never"], {"NO_COLOR": None}),
                ("never with empty NO_COLOR", ["--color=never"], {"NO_COLOR": ""})]:
            with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
                run = run_batch(fake, *args, "@alpha", "quiet", "broken", env=env)
            cls.runs[label] = (run, fake)

    def expected_blocks(self) -> list:
        return [b for name in self.NAMES for b in batch_blocks(name, self.reported[name])]

    def test_interactive_run_matches_the_oracle(self):
        run = self.interactive
        self.assertEqual(run.status, 3)
        self.assertEqual(run.stderr, "error: HTTP status 500\n")
        blocks = [startup() + MENU]
        for name in self.NAMES:
            blocks += [INTERACTIVE_PREFIX, *batch_blocks(name, self.reported[name]), MENU]
        blocks.append(QUIT)
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_coloured_batch_is_the_interactive_reports_byte_for_byte(self):
        expected = "".join(interactive_parts(self.interactive.stdout, 3))
        for label in ("always", "always over NO_COLOR"):
            with self.subTest(label):
                run, _ = self.runs[label]
                self.assertIn(CYAN, run.stdout)
                self.assertEqual(run.stdout, expected)

    def test_uncoloured_batch_is_the_interactive_reports_without_sgr(self):
        expected = uncoloured("".join(interactive_parts(self.interactive.stdout, 3)))
        self.assertIn("User @alpha analysis finished\nuser selected: @quiet\n", expected)
        for label in ("default", "auto", "never", "never with empty NO_COLOR"):
            with self.subTest(label):
                run, _ = self.runs[label]
                self.assertNotIn("\033", run.stdout)
                self.assertEqual(run.stdout, expected)
                blocks = uncoloured_blocks(self.expected_blocks())
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_failed_exchange_gives_its_error_line_and_exit_1(self):
        for label, (run, fake) in self.runs.items():
            with self.subTest(label):
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr, "error: HTTP status 500\n")
                self.assertEqual(fake.failures, [])
                self.assertNoSecretText(run, fake.requests)

    def test_batch_sends_the_interactive_requests_of_each_account_in_order(self):
        expected = by_account(self.interactive_requests)
        self.assertEqual({name: len(queries) for name, queries in expected.items()},
                         {"alpha": 3, "quiet": 1, "broken": 2})
        for label, (run, fake) in self.runs.items():
            with self.subTest(label):
                self.assertEqual(by_account(fake.requests), expected)
                for request in fake.requests:
                    self.assertEqual((request.method, request.path), ("GET", TIMELINE_PATH))
                    self.assertTrue(request.oauth.valid, request.oauth.problem)
                    self.assertTrue(request.scripted)

    def test_batch_without_failure_exits_0(self):
        statuses = fresh_statuses(150, seed=13)
        scripts = {"quiet": [EMPTY_PAGE], "solo": [Reply(body=page_body(statuses)), EMPTY_PAGE]}
        with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
            run = run_batch(fake, "quiet", "solo")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, "")
        self.assertEqual({name: len(queries) for name, queries in by_account(fake.requests).items()},
                         {"quiet": 1, "solo": 2})
        blocks = uncoloured_blocks(batch_blocks("quiet", []) + batch_blocks("solo", statuses))
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_names_lose_white_space_then_one_leading_at_sign(self):
        cases = [
            # (argument, screen name sent and shown)
            ("@jack", "jack"),
            ("@@jack", "@jack"),
            ("  jack\t", "jack"),
            (" @jill", "jill"),
            ("\u00a0@joe\u2003", "joe"),
            ("@ Jack Dorsey \r", " Jack Dorsey"),
            ("zo\u00eb", "zo\u00eb"),
            ("@\u00a0jim\u2003", "\u00a0jim"),
        ]
        with harness.fake_twitter([EMPTY_PAGE] * len(cases)) as fake:
            run = run_batch(fake, "--color=never", *[argument for argument, _ in cases])
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.stdout, "".join(plain_no_tweets(name) for _, name in cases))
        self.assertIn("user selected: @@jack\n-----------------------\n", run.stdout)
        # Each name fetched once, however often it is given.
        self.assertEqual(sorted(r.params().get("screen_name") for r in fake.requests),
                         sorted({name for _, name in cases}))
        self.assertTrue(all(r.oauth.valid for r in fake.requests))

    def test_batch_does_not_read_standard_input(self):
        # Standard input stays open and empty: a program that read it would
        # wait for ever.
        with harness.fake_twitter([EMPTY_PAGE]) as fake, \
                tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
            harness.write_config(Path(directory), CREDENTIALS)
            process = subprocess.Popen([str(harness.OPTIONS.binary), "jack"], cwd=directory,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE,
                                       env=harness.program_environment(fake))
            try:
                status = process.wait(timeout=20)
                out, errors = process.stdout.read(), process.stderr.read()
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                for stream in (process.stdin, process.stdout, process.stderr):
                    stream.close()
        self.assertEqual(status, 0)
        self.assertEqual(errors, b"")
        self.assertEqual(harness.decode(out), plain_no_tweets("jack"))
        self.assertEqual(len(fake.requests), 1)

    def test_menu_lines_on_standard_input_are_ignored(self):
        _, fake = self.runs["default"]
        self.assertNotIn("stdin_account", [r.params().get("screen_name") for r in fake.requests])
        run, _ = self.runs["default"]
        for text in ("Flockscope initialized", "option to select", "Analyze username",
                     "Reading twitterConfig.json", "enter username"):
            self.assertNotIn(text, run.stdout)


class BatchJsonTest(FlockscopeTestCase):
    """--json: a three-page account, an account without tweets and two
    failing accounts, one JSON object per line."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.statuses = json_statuses()
        cls.pages = seam_pages(cls.statuses, 3)
        cls.partial = fresh_statuses(200, seed=22, newest_id=1_100_000_000_000_000_000)
        scripts = {
            "alpha": [Reply(body=page_body(page), gzip=(i == 1))
                      for i, page in enumerate(cls.pages)],
            "quiet": [EMPTY_PAGE],
            "broken": [Reply(body=page_body(cls.partial)), Reply(status=500, body=b"oops")],
            "locked": [Reply.json({"errors": [{"code": 89,
                                               "message": "Invalid or expired token."}]},
                                  status=401)],
        }
        cls.arguments = ["@alpha", "quiet", "broken", "locked"]
        cls.runs = {}
        for label, args in [("--json", ["--json"]),
                            ("-j --color=always", ["-j", "--color=always"])]:
            with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
                cls.runs[label] = (run_batch(fake, *args, *cls.arguments), fake)

    def objects(self, label: str) -> list[dict]:
        run, _ = self.runs[label]
        return json_lines(self, run.stdout, len(self.arguments))

    def test_each_member_matches_values_computed_from_the_statuses(self):
        unique = unique_by_id(self.pages)
        self.assertEqual(len(unique), 598)
        errors = error_texts(self.runs["--json"][0].stderr)
        expected = [
            expected_json("alpha", unique),
            expected_json("quiet", []),
            expected_json("broken", self.partial, "HTTP status 500"),
            expected_json("locked", [], "twitter: 89 Invalid or expired token."),
        ]
        self.assertEqual(errors, ["HTTP status 500", "twitter: 89 Invalid or expired token."])
        for label in self.runs:
            objects = self.objects(label)
            for got, want in zip(objects, expected):
                for name in JSON_MEMBERS:
                    with self.subTest(label, account=want["screen_name"], member=name):
                        self.assertEqual(got[name], want[name])
                        self.assertIs(type(got[name]), type(want[name]))

    def test_the_computed_values_hold_what_this_data_is_for(self):
        alpha = expected_json("alpha", unique_by_id(self.pages))
        words = [row["word"] for row in alpha["words"]]
        tied = [w for w in words if w in ("zeta", "Zeta", "\u00e9a", "\u00c9b\u00e8ne")]
        self.assertEqual(tied, ["Zeta", "zeta", "\u00c9b\u00e8ne", "\u00e9a"])
        self.assertIn("ctl\x1b[7mword\u009b", words)
        self.assertIn('q"uo\\te/', words)
        self.assertIn({"hashtag": "#esc\x07tag", "count": 3}, alpha["hashtags"])
        self.assertIn({"source": 'Term\x1b]0;"x"\x07Client\x7f', "count": 4}, alpha["sources"])

    def test_service_text_is_json_escaped_not_terminal_escaped(self):
        run, _ = self.runs["--json"]
        alpha = self.objects("--json")[0]
        self.assertIn({"word": "ctl\x1b[7mword\u009b", "count": 12}, alpha["words"])
        self.assertTrue(alpha["last_created_at"].endswith("\x1b[2K"))
        self.assertIn({"source": 'Term\x1b]0;"x"\x07Client\x7f', "count": 4}, alpha["sources"])
        self.assertIn({"hashtag": "#esc\x07tag", "count": 3}, alpha["hashtags"])
        for visible in ("\\\\x1b", "\\\\x07", "\\\\x7f", "\\\\u009b"):
            self.assertNotIn(visible, run.stdout)

    def test_no_colour_sequences_and_exit_1(self):
        for label, (run, fake) in self.runs.items():
            with self.subTest(label):
                self.assertNotIn("\033", run.stdout)   # control characters travel escaped
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stderr, "error: HTTP status 500\n"
                                 "error: twitter: 89 Invalid or expired token.\n")
                self.assertEqual(len(fake.requests), 3 + 1 + 2 + 1)
                self.assertTrue(all(r.oauth.valid for r in fake.requests))
                self.assertEqual(fake.failures, [])
                self.assertNoSecretText(run, fake.requests)

    def test_batch_without_failure_exits_0(self):
        with harness.fake_twitter([EMPTY_PAGE] * 2) as fake:
            run = run_batch(fake, "--json", "quiet", '@qu"i\\et')
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, "")
        self.assertEqual(json_lines(self, run.stdout, 2),
                         [expected_json("quiet", []), expected_json('qu"i\\et', [])])
        # The two accounts are fetched side by side: in either order.
        self.assertEqual(sorted(r.params()["screen_name"] for r in fake.requests),
                         sorted(["quiet", 'qu"i\\et']))

    def test_every_spelling_of_a_name_reports_what_its_one_fetch_read(self):
        """A name given in two letter cases is fetched once and each
        spelling's analysis counts every post of it, with the store and
        without; the name between them is reported in its place."""
        jack, biz = fresh_statuses(399, seed=51), fresh_statuses(120, seed=52)
        for options in ([], ["--store"]):
            with self.subTest(options=options), \
                    tempfile.TemporaryDirectory(prefix="flockscope-e2e-spell-") as directory:
                store = [str(Path(directory) / "posts.sqlite")] if options else []
                scripts = {"jack": [Reply(body=harness.page_body(page))
                                    for page in harness.seam_pages(jack, 2)],
                           "biz": [Reply(body=harness.page_body(biz)), EMPTY_PAGE]}
                with harness.fake_twitter(harness.route_by_screen_name(scripts)) as fake:
                    run = run_batch(fake, *options, *store, "--json", "--pages=2", "jack", "biz",
                                    "JACK")
                    asked = sorted(r.params()["screen_name"] for r in fake.requests)
                self.assertEqual((run.status, run.stderr), (0, ""))
                lines = json_lines(self, run.stdout, 3)
                self.assertEqual(asked, ["biz", "biz", "jack", "jack"])
                self.assertEqual([line["tweets"] for line in lines], [399, 120, 399])
                self.assertEqual(lines[2], dict(lines[0], screen_name="JACK"))
                self.assertEqual({k: lines[1][k] for k in expected_json("biz", biz)},
                                 expected_json("biz", biz))


class UsageTest(FlockscopeTestCase):

    def test_usage_errors_exit_2_with_nothing_sent(self):
        cases = [
            ["--pages=0", "a"],
            ["--pages=17", "a"],
            ["-p", "0", "a"],
            ["--pages=three", "a"],
            ["--pages=0"],
            ["--bogus"],
            ["--bogus", "a"],
            ["--json"],
            ["-j"],
            ["--json", "--pages=2"],
            ["--color=sometimes", "a"],
            ["--color=sometimes"],
            ["--config"],
        ]
        for args in cases:
            with self.subTest(args=args):
                with harness.fake_twitter([EMPTY_PAGE] * 4) as fake:
                    run = run_flockscope(fake, "1\njack\n0\n", args=args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, "")
                self.assertNotEqual(run.stderr.strip(), "")
                self.assertEqual(fake.requests, [])
                self.assertEqual(fake.connections, [])

    def test_misread_arguments_are_usage_errors_with_nothing_sent(self):
        run_help = "Run with --help for more information.\n"
        empty_name = "empty NAME (nothing left once white space and one leading @ are removed)"
        not_decimal = "is not a whole number in decimal digits"
        cases = [
            # (arguments, first line of standard error)
            (["--pages=", "5", "alice"], f'--pages: "" {not_decimal}'),
            (["--color=", "always", "a"], "--color: empty value"),
            (["--pages=0x10", "a"], f'--pages: "0x10" {not_decimal}'),
            (["--pages=1e1", "a"], f'--pages: "1e1" {not_decimal}'),
            (["-p", "+5", "a"], f'--pages: "+5" {not_decimal}'),
            (["---json", "alice"], "The following argument was not expected: ---json"),
            (["-j5", "alice"], "The following argument was not expected: -j5"),
            (["-", "alice"], "The following argument was not expected: -"),
            (["alice", ""], f"argument 2: {empty_name}"),
            (["@"], f"argument 1: {empty_name}"),
            (["--json", "a", "  "], f"argument 3: {empty_name}"),
            (["a", "--", "@ \t"], f"argument 3: {empty_name}"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                with harness.fake_twitter([EMPTY_PAGE] * 4) as fake:
                    run = run_flockscope(fake, "1\njack\n0\n", args=args)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, line + "\n" + run_help)
                self.assertEqual(fake.requests, [])
                self.assertEqual(fake.connections, [])

    def test_help_and_version_print_and_exit_0(self):
        options = ["-h", "--help", "-V", "--version", "-j", "--json", "-p", "--pages", "-c",
                   "--config", "--full-text", "--color", "--wait-on-rate-limit"]
        cases = [
            # (arguments, check of stdout)
            (["--help"], "help"),
            (["-h"], "help"),
            (["--help", "jack"], "help"),
            (["--version"], "version"),
            (["-V"], "version"),
            (["-V", "jack"], "version"),
        ]
        for args, kind in cases:
            with self.subTest(args=args):
                with harness.fake_twitter([EMPTY_PAGE]) as fake:
                    run = run_flockscope(fake, "1\njack\n0\n", args=args)
                self.assertEqual(run.status, 0)
                self.assertEqual(fake.requests, [])
                self.assertEqual(fake.connections, [])
                if kind == "version":
                    self.assertEqual(run.stdout, "flockscope 0.1.0\n")
                else:
                    self.assertNotIn("Flockscope initialized", run.stdout)
                    for option in options:
                        self.assertRegex(run.stdout, r"(?<![\w-])" + re.escape(option) + r"\b")


class CredentialsTest(FlockscopeTestCase):

    def test_batch_checks_credentials_before_sending(self):
        empty_two = json.dumps({"consumer_key": CREDENTIALS.consumer_key, "consumer_secret": "",
                                "access_token_key": "",
                                "access_token_secret": CREDENTIALS.token_secret})
        all_four = ("consumer_key, consumer_secret, access_token_key, access_token_secret")
        cases = [
            # (arguments, credentials file text, its name, stderr)
            (["jack"], None, "twitterConfig.json",
             "error: open twitterConfig.json: No such file or directory\n"),
            (["-c", "k.json", "jack"], None, "twitterConfig.json",
             "error: open k.json: No such file or directory\n"),
            (["-c", "k.json", "jack"], empty_two, "k.json",
             "error: k.json: missing or empty credentials: consumer_secret, access_token_key\n"),
            (["--config=k.json", "--json", "jack"], empty_two, "k.json",
             "error: k.json: missing or empty credentials: consumer_secret, access_token_key\n"),
            (["jack"], empty_two, "twitterConfig.json",
             "error: twitterConfig.json: missing or empty credentials: consumer_secret, "
             "access_token_key\n"),
            (["jack"], json.dumps({"consumer_key": "k", "consumer_secret": "s",
                                   "access_token_key": "t"}), "twitterConfig.json",
             "error: twitterConfig.json: missing or empty credentials: access_token_secret\n"),
            (["jack"], "{}", "twitterConfig.json",
             f"error: twitterConfig.json: missing or empty credentials: {all_four}\n"),
            (["jack", "jill"], "not json", "twitterConfig.json",
             f"error: twitterConfig.json: missing or empty credentials: {all_four}\n"),
            # An empty file name is that name: the next argument stays a NAME,
            # and the batch never falls back on the menu.
            (["--config=", "jack"], CREDENTIALS, "twitterConfig.json",
             "error: open : No such file or directory\n"),
        ]
        for args, text, name, stderr in cases:
            with self.subTest(args=args, file=name, text=text):
                with harness.fake_twitter([EMPTY_PAGE] * 2) as fake:
                    run = run_flockscope(fake, "", config=text, args=args, config_name=name)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, "")
                self.assertEqual(run.stderr, stderr)
                self.assertEqual(fake.connections, [])

    def test_config_option_names_the_credentials_file(self):
        statuses = fresh_statuses(120, seed=41)
        cases = [
            # (arguments, standard input, stdout without the report)
            (["-c", "other.json", "jack"], "", ""),
            (["--config=other.json", "jack"], "", ""),
            (["--config", "other.json", "--color=always"], "1\njack\n0\n", "interactive"),
        ]
        for args, stdin, mode in cases:
            with self.subTest(args=args):
                with harness.fake_twitter([Reply(body=page_body(statuses)), EMPTY_PAGE]) as fake:
                    run = run_flockscope(fake, stdin, args=args, config_name="other.json")
                self.assertEqual(len(fake.requests), 2)
                for request in fake.requests:
                    self.assertTrue(request.oauth.valid, request.oauth.problem)
                self.assertEqual(run.stderr, "")
                status, blocks = one_account_output(mode == "interactive", "jack", statuses)
                self.assertEqual(run.status, status)
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_interactive_error_line_names_the_file_given(self):
        with harness.fake_twitter() as fake:
            run = run_flockscope(fake, "0\n", config=CREDENTIALS, args=["-c", "absent.json"])
        line = "error: open absent.json: No such file or directory\n"
        self.assertEqual(run.stdout, startup(line) + MENU + QUIT)
        self.assertEqual(run.status, 3)
        self.assertEqual(fake.connections, [])


class PagesTest(FlockscopeTestCase):

    def test_pages_option_sets_the_number_of_requests(self):
        cases = [
            # (arguments, standard input, pages fetched)
            (["-p", "1", "jack"], "", 1),
            (["--pages=2", "jack"], "", 2),
            (["--pages=5", "jack"], "", 5),
            (["--pages", "16", "jack"], "", 16),
            # Decimal, leading zeros included.
            (["--pages=010", "jack"], "", 10),
            (["-p", "08", "jack"], "", 8),
            (["-p", "1"], "1\njack\n0\n", 1),
            (["--pages=4", "--color=always"], "1\njack\n0\n", 4),
        ]
        for args, stdin, pages in cases:
            with self.subTest(args=args):
                # One full page more than asked for, so that one request too
                # many would be answered.
                statuses = fresh_statuses((pages + 1) * 199 + 1, seed=50 + pages)
                served = seam_pages(statuses, pages + 1)
                with harness.fake_twitter([Reply(body=page_body(p)) for p in served]) as fake:
                    run = run_flockscope(fake, stdin, args=args)
                self.assertEqual(run.stderr, "")
                queries = [r.query for r in fake.requests]
                expected = ["count=200&screen_name=jack"] + [
                    f"count=200&max_id={page[-1]['id']}&screen_name=jack"
                    for page in served[:pages - 1]]
                self.assertEqual(queries, expected)
                self.assertTrue(all(r.oauth.valid for r in fake.requests))
                reported = unique_by_id(served[:pages])
                self.assertEqual(len(reported), pages * 199 + 1)
                status, blocks = one_account_output(stdin, "jack", reported)
                self.assertEqual(run.status, status)
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))


class FullTextTest(FlockscopeTestCase):

    def test_full_text_is_asked_for_signed_and_analysed(self):
        statuses = full_text_statuses(2 * 200 - 1)
        pages = seam_pages(statuses, 2)
        replies = [Reply(body=page_body(page)) for page in pages] + [EMPTY_PAGE]
        full = as_analysed_with_full_text(statuses)
        cases = [
            # (arguments, standard input, tweet_mode sent, statuses as analysed)
            (["--full-text", "-p", "2", "jack"], "", True, full),
            (["-p", "2", "jack"], "", False, statuses),
            (["--full-text", "-p", "2", "--color=always"], "1\njack\n0\n", True, full),
            (["-p", "2", "--color=always"], "1\njack\n0\n", False, statuses),
        ]
        for args, stdin, extended, analysed in cases:
            with self.subTest(args=args):
                with harness.fake_twitter(replies) as fake:
                    run = run_flockscope(fake, stdin, args=args)
                self.assertEqual(run.stderr, "")
                tail = "&tweet_mode=extended" if extended else ""
                self.assertEqual([r.query for r in fake.requests],
                                 ["count=200&screen_name=jack" + tail,
                                  f"count=200&max_id={pages[0][-1]['id']}&screen_name=jack" + tail])
                for request in fake.requests:
                    self.assertTrue(request.oauth.valid, request.oauth.problem)
                    self.assertEqual("tweet_mode" in request.query, extended)
                status, blocks = one_account_output(stdin, "jack", analysed)
                self.assertEqual(run.status, status)
                expected = canonical(blocks)
                self.assertIn("untruncated_tail," if extended else "truncated_head,", expected)
                self.assertNotIn("truncated_head," if extended else "untruncated_tail,", expected)
                self.assertEqual(aligned(blocks, run.stdout), expected)

    def test_json_counts_words_of_full_text(self):
        statuses = full_text_statuses(150)
        replies = [Reply(body=page_body(statuses)), EMPTY_PAGE, EMPTY_PAGE]
        with harness.fake_twitter(replies) as fake:
            run = run_batch(fake, "--json", "--full-text", "jack")
        self.assertEqual(run.status, 0)
        self.assertEqual(fake.requests[0].query, "count=200&screen_name=jack&tweet_mode=extended")
        self.assertTrue(fake.requests[0].oauth.valid, fake.requests[0].oauth.problem)
        got = json_lines(self, run.stdout, 1)[0]
        want = expected_json("jack", as_analysed_with_full_text(statuses))
        self.assertIn({"word": "untruncated_tail", "count": 50}, want["words"])
        self.assertEqual(got, want)


class RateLimitTest(FlockscopeTestCase):

    def test_reset_time_is_shown_in_the_error_line(self):
        far = int(time.time()) + 3600
        beyond = int(time.time()) + MAX_WAIT + 60
        no_reset = Reply.json(harness.RATE_LIMIT_ERROR, status=429)
        bad_reset = Reply.json(harness.RATE_LIMIT_ERROR, status=429,
                               headers=(("x-rate-limit-reset", "soon"),))
        cases = [
            # (arguments, standard input, answer to the first request, stderr)
            (["jack"], "", rate_limited(far), rate_limit_line(far)),
            (["--wait-on-rate-limit", "jack"], "", rate_limited(far), rate_limit_line(far)),
            (["--wait-on-rate-limit", "jack"], "", rate_limited(beyond), rate_limit_line(beyond)),
            (["--wait-on-rate-limit", "jack"], "", no_reset, rate_limit_line()),
            (["jack"], "", bad_reset, rate_limit_line()),
            ([], "1\njack\n0\n", rate_limited(far), rate_limit_line(far)),
            (["--wait-on-rate-limit"], "1\njack\n0\n", rate_limited(beyond),
             rate_limit_line(beyond)),
        ]
        for args, stdin, reply, stderr in cases:
            with self.subTest(args=args, stdin=stdin, reset=reply.headers):
                with harness.fake_twitter([reply, EMPTY_PAGE]) as fake:
                    run = run_flockscope(fake, stdin, args=args)
                self.assertEqual(run.stderr, stderr)
                self.assertEqual(len(fake.requests), 1, "no retry")
                self.assertLess(run.elapsed, 10.0, "no wait")
                if stdin:
                    self.assertEqual(run.status, 3)
                    self.assertEqual(run.stdout, startup() + MENU + no_tweets("jack") + MENU + QUIT)
                else:
                    self.assertEqual(run.status, 1)
                    self.assertEqual(run.stdout, plain_no_tweets("jack"))

    def test_json_error_carries_the_reset_time(self):
        far = int(time.time()) + 3600
        with harness.fake_twitter([rate_limited(far)]) as fake:
            run = run_batch(fake, "-j", "jack")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr, rate_limit_line(far))
        got = json_lines(self, run.stdout, 1)[0]
        self.assertEqual(got, expected_json("jack", [], rate_limit_line(far)[len("error: "):-1]))

    def test_wait_then_the_same_page_again(self):
        first = fresh_statuses(200, seed=61)
        second = [first[-1], *fresh_statuses(119, seed=62, newest_id=first[-1]["id"] - 1000)]
        pages = [Reply(body=page_body(first)), Reply(body=page_body(second)), EMPTY_PAGE]
        cases = [
            # (arguments, standard input)
            (["--wait-on-rate-limit", "jack"], ""),
            (["--wait-on-rate-limit", "--color=always"], "1\njack\n0\n"),
        ]
        for args, stdin in cases:
            with self.subTest(args=args):
                route, resets = rate_limited_then(pages, limited_at=1, lead=2)
                with harness.fake_twitter(route) as fake:
                    run = run_flockscope(fake, stdin, args=args)
                    finished = time.time()
                self.assertEqual(len(resets), 1)
                reset = resets[0]
                requests = fake.requests
                self.assertEqual([r.query for r in requests],
                                 ["count=200&screen_name=jack"]
                                 + [f"count=200&max_id={first[-1]['id']}&screen_name=jack"] * 2
                                 + [f"count=200&max_id={second[-1]['id']}&screen_name=jack"])
                self.assertNotEqual(requests[1].oauth.params["oauth_nonce"],
                                    requests[2].oauth.params["oauth_nonce"])
                self.assertGreaterEqual(int(requests[2].oauth.params["oauth_timestamp"]), reset + 1)
                self.assertTrue(all(r.oauth.valid for r in requests))
                self.assertGreaterEqual(route.arrivals[2], reset + 1)
                self.assertLess(route.arrivals[2], reset + 3)
                self.assertGreaterEqual(finished, reset + 1)
                lines = run.stderr.splitlines(keepends=True)
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertFalse(lines[0].startswith("error:"), lines[0])
                self.assertTrue(lines[0].endswith("\n"))
                shown = [time.strftime("%H:%M:%S", time.gmtime(t)) for t in (reset, reset + 1)]
                self.assertTrue(any(s in lines[0] for s in shown), (lines[0], shown))
                reported = first + second[1:]
                status, blocks = one_account_output(stdin, "jack", reported)
                self.assertEqual(run.status, status)
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_second_rate_limit_on_the_retry_fails_the_account(self):
        first = fresh_statuses(200, seed=63)
        pages = [Reply(body=page_body(first)), EMPTY_PAGE]
        route, resets = rate_limited_then(pages, limited_at=1, lead=2, times=2)
        scripts_after = {"next": [EMPTY_PAGE]}
        after = route_by_screen_name(scripts_after)

        def both(request):
            if request.params().get("screen_name") == "next":
                return after(request)
            return route(request)

        with harness.fake_twitter(both) as fake:
            run = run_batch(fake, "--wait-on-rate-limit", "jack", "next")
        self.assertEqual(len(resets), 2)
        self.assertEqual(run.status, 1)
        sent = by_account(fake.requests)
        self.assertEqual({name: len(queries) for name, queries in sent.items()},
                         {"jack": 3, "next": 1})
        self.assertEqual(sent["jack"][1], sent["jack"][2])
        lines = run.stderr.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, run.stderr)
        self.assertFalse(lines[0].startswith("error:"), lines[0])
        self.assertEqual(lines[1], rate_limit_line(resets[1]))
        # Each reset lies 2 s after its 429: a second wait would end past it.
        self.assertLess(route.arrivals[3] if len(route.arrivals) > 3 else time.time(),
                        resets[1] + 1, "one wait only")
        blocks = uncoloured_blocks(batch_blocks("jack", first) + batch_blocks("next", []))
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))


class InteractiveColourTest(FlockscopeTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.statuses = fresh_statuses(180, seed=71)
        blocks = [startup() + MENU, *expected_report("jack", cls.statuses), MENU + QUIT]
        cls.coloured = blocks
        cls.plain = uncoloured_blocks(blocks)

    def script(self) -> list[Reply]:
        # A page short of 200, then the end of the timeline.
        return [Reply(body=page_body(self.statuses)), EMPTY_PAGE]

    def test_colour_by_option_and_no_color(self):
        cases = [
            # (arguments, NO_COLOR, coloured)
            ([], None, True),
            ([], "", True),
            ([], "1", False),
            ([], "no", False),
            (["--color=never"], None, False),
            (["--color=auto"], None, False),    # a pipe is no terminal
            (["--color=always"], None, True),
            (["--color=always"], "1", True),
        ]
        for args, no_color, coloured in cases:
            with self.subTest(args=args, NO_COLOR=no_color):
                with harness.fake_twitter(self.script()) as fake:
                    run = run_flockscope(fake, "1\njack\n0\n", args=args,
                                         env={"NO_COLOR": no_color})
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stderr, "")
                blocks = self.coloured if coloured else self.plain
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
                self.assertEqual(CYAN in run.stdout, coloured)
                self.assertEqual(len(fake.requests), 2)

    def test_auto_colours_a_terminal_unless_no_color(self):
        cases = [
            # (arguments, NO_COLOR, coloured)
            (["jack"], None, True),
            (["--color=auto", "jack"], "", True),
            (["jack"], "1", False),
            (["--color=never", "jack"], None, False),
            (["--json", "jack"], None, False),
        ]
        for args, no_color, coloured in cases:
            with self.subTest(args=args, NO_COLOR=no_color):
                with harness.fake_twitter(self.script()) as fake:
                    run = run_on_terminal(fake, args, env={"NO_COLOR": no_color})
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(len(fake.requests), 2)
                if "--json" in args:
                    self.assertNotIn("\033", run.stdout)
                    self.assertEqual(json_lines(self, run.stdout, 1),
                                     [expected_json("jack", self.statuses)])
                    continue
                blocks = batch_blocks("jack", self.statuses)
                if not coloured:
                    blocks = uncoloured_blocks(blocks)
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
                self.assertEqual(CYAN in run.stdout, coloured)


if __name__ == "__main__":
    harness.main()
