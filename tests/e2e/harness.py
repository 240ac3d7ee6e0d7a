"""Shared pieces of the end-to-end tests: running the flockscope binary
against the fake service, the fixed texts of its start-up and menu,
timeline pages built from the recorded answers in tests/data, scenario
pieces (answers routed by account, the rate-limit answer), and the report
oracle, which computes the analysis output from the statuses sent
independently of the program.

Each test module ends with `harness.main()`, which takes the options
--binary PATH (the flockscope executable), --openssl PATH and --data DIR
before handing the rest of the command line to unittest.
"""

from __future__ import annotations

import argparse
import atexit
import calendar
import collections
import copy
import dataclasses
import datetime
import html
import json
import os
import pty
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata
import unittest
from pathlib import Path
from typing import Mapping, Optional, Sequence
from zoneinfo import ZoneInfo

from fake_twitter import (UNSCRIPTED, Credentials, FakeTwitter, Reply, Request, Route,
                          TestCertificates, percent_encode)

HERE = Path(__file__).resolve().parent
OPTIONS = argparse.Namespace(binary=None, openssl="openssl", data=HERE.parent / "data")

# Every run stops after this many seconds, whatever the program does.
RUN_TIMEOUT = 60.0

# Credentials with characters that need percent-encoding, so that the
# signature key, the header and the checks of the fake all see them.
CREDENTIALS = Credentials(
    consumer_key="fl0ckKey-e2e+/=~",
    consumer_secret="Cons&umer secret/+=\u00fc9Q",
    token="370773112-t0ken e2e&=+/",
    token_secret="T0k&en %41 secret+/=",
)

# ---------------------------------------------------------------------------
# The program's fixed texts
# ---------------------------------------------------------------------------

CYAN = "\033[36;1m"
RED = "\033[31;1m"
GREEN = "\033[32;1m"
RESET = "\033[0m"
GLYPH = "\u2588"

MENU = "\n\t1 - Analyze username\n\t0 - Exit script\noption to select: "
QUIT = "selected 0 - exit script\n"
END_OF_INPUT = "\n"


# The members of a JSON line, in order: the report's, the activity's that
# follow them, then the summary's, then the network's.
JSON_MEMBERS = ["screen_name", "tweets", "first_created_at", "last_created_at",
                "distinct_words", "words", "hashtags", "weekdays", "hours", "sources", "error"]
ACTIVITY_MEMBERS = ["time_zone", "kinds", "months", "week_hours", "replied_to", "mentioned",
                    "reposted", "domains", "top_posts", "languages", "content_words"]
SUMMARY_MEMBERS = ["busiest_weekday", "busiest_hour", "main_client", "first_date", "last_date"]
# The last member: the account's network ("x" for every account of X).
NETWORK_MEMBERS = ["network"]
WEEK = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def startup(config_error_line: str = "") -> str:
    """Everything before the first menu; config_error_line is the whole
    "error: ..." line (with its "\\n") printed when the credentials file
    cannot be read."""
    return ("---------------\n"
            + CYAN + "Flockscope initialized\n"
            + RESET + "Reading twitterConfig.json file\n"
            + config_error_line
            + "twitterConfig.json read comlete\n"
            + "connecting to twitter api --> connection successfull\n"
            + "---------------\n"
            + "Please select command number")


def analysis_opening(name: str) -> str:
    """Option 1 up to and including the separator line."""
    return ("selected 1 - Analyze username\n"
            + "enter username: @"
            + "user selected: " + CYAN + "@" + name + "\n"
            + RESET + "-----------------------\n")


def no_tweets(name: str) -> str:
    return analysis_opening(name) + "User @" + name + " does not have tweets\n"


# ---------------------------------------------------------------------------
# Running the binary
# ---------------------------------------------------------------------------

_CERTIFICATES: Optional[TestCertificates] = None


def certificates() -> TestCertificates:
    """The test certificates, made once per test process."""
    global _CERTIFICATES
    if _CERTIFICATES is None:
        directory = tempfile.mkdtemp(prefix="flockscope-e2e-certs-")
        atexit.register(shutil.rmtree, directory, True)
        _CERTIFICATES = TestCertificates(Path(directory), OPTIONS.openssl)
    return _CERTIFICATES


def fake_twitter(replies=(), certificate: str = "good", **options) -> FakeTwitter:
    """replies: a list of Reply values or a route (see FakeTwitter);
    options: further keyword arguments of FakeTwitter."""
    return FakeTwitter(certificates(), CREDENTIALS, replies, certificate=certificate, **options)


_PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy",
                    "ssl_cert_dir", "ssl_cert_file", "curl_ca_bundle"}


def program_environment(fake: FakeTwitter,
                        changes: Optional[Mapping[str, Optional[str]]] = None) -> dict:
    """The caller's environment with every proxy and trust setting replaced:
    all traffic goes to the fake, which trusts only the test CA on top of
    the system store. `changes`: further variables set to a string or, with
    None, removed."""
    env = {k: v for k, v in os.environ.items() if k.lower() not in _PROXY_VARIABLES}
    env["HTTPS_PROXY"] = fake.proxy_url
    env["SSL_CERT_FILE"] = str(certificates().ca_file)
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def write_config(directory: Path, config, name: str = "twitterConfig.json") -> None:
    """config: Credentials, raw text, a function that makes the file at the
    path it is given, or None for no file at all; written to `name` in
    `directory`."""
    if config is None:
        return
    if callable(config):
        config(directory / name)
        return
    text = config.config_json() if isinstance(config, Credentials) else config
    (directory / name).write_text(text, encoding="utf-8")


@dataclasses.dataclass
class Run:
    status: int
    stdout: str
    stderr: str
    elapsed: float


def decode(data: bytes) -> str:
    return data.decode("utf-8", errors="surrogateescape")


def run_flockscope(fake: FakeTwitter, stdin: str, config=CREDENTIALS,
                   timeout: float = RUN_TIMEOUT, wrapper=(), args: Sequence[str] = (),
                   env: Optional[Mapping[str, Optional[str]]] = None,
                   config_name: str = "twitterConfig.json", stdout=None) -> Run:
    """Runs the binary once in a fresh directory with `stdin` as its whole
    input and waits for it to end. `wrapper`: words put before the binary
    on the command line (a tool that runs it, such as valgrind); `args`:
    the words after it. `env`: the changes of program_environment.
    `config` is written to `config_name` in the run directory. `stdout`: a
    file or descriptor for its standard output instead of a captured pipe
    (Run.stdout is then empty)."""
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
        write_config(Path(directory), config, config_name)
        started = time.monotonic()
        done = subprocess.run([*wrapper, str(OPTIONS.binary), *args],
                              input=stdin.encode("utf-8"),
                              stdout=subprocess.PIPE if stdout is None else stdout,
                              stderr=subprocess.PIPE, cwd=directory,
                              env=program_environment(fake, env), timeout=timeout)
        elapsed = time.monotonic() - started
    return Run(done.returncode, decode(done.stdout or b""), decode(done.stderr), elapsed)


class ConnectionRecorder:
    """A socket listening on 127.0.0.1 that accepts and records every
    connection made to it (set as the proxy of a run that must make none).
    Use as a context manager."""

    def __init__(self):
        self.connections = 0
        self._socket = socket.create_server(("127.0.0.1", 0))
        self._socket.settimeout(0.1)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._socket.getsockname()[1]}"

    def _accept(self) -> None:
        while not self._stop.is_set():
            try:
                connection, _ = self._socket.accept()
            except OSError:
                continue
            self.connections += 1
            connection.close()

    def __enter__(self) -> "ConnectionRecorder":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()
        self._socket.close()


@dataclasses.dataclass
class OfflineRun(Run):
    connections: int = 0  # made to the proxy the run was given


def run_offline(args: Sequence[str], stdin: bytes = b"", files: Mapping[str, object] = {},
                env: Optional[Mapping[str, Optional[str]]] = None, terminal: bool = False,
                timeout: float = RUN_TIMEOUT, wrapper: Sequence[str] = ()) -> OfflineRun:
    """Runs the binary once, with `args`, in a fresh directory that holds no
    credentials file, and with every proxy variable set to a
    ConnectionRecorder, whose count of connections the result holds: a run
    that needs no service makes none. `files`: made in the run directory
    before it starts, by name, from bytes or text, or by a function given
    the path. `env`: further variables set or, with None, removed.
    `terminal`: standard output is a pseudo-terminal (output processing
    off) instead of a pipe. `wrapper`: words put before the binary on the
    command line, as for run_flockscope."""
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory, \
            ConnectionRecorder() as recorder:
        for name, content in files.items():
            path = Path(directory) / name
            if callable(content):
                content(path)
            elif isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(str(content), encoding="utf-8")
        environment = {k: v for k, v in os.environ.items() if k.lower() not in _PROXY_VARIABLES}
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"):
            environment[name] = recorder.url
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        master = slave = None
        if terminal:
            master, slave = raw_pty()
        started = time.monotonic()
        process = subprocess.Popen([*wrapper, str(OPTIONS.binary), *args], cwd=directory,
                                   stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE if slave is None else slave,
                                   stderr=subprocess.PIPE, env=environment)
        try:
            if slave is None:
                out, err = process.communicate(stdin, timeout=timeout)
            else:
                os.close(slave)
                chunks = []
                reader = threading.Thread(target=drain_terminal, args=(master, chunks), daemon=True)
                reader.start()
                err = process.communicate(stdin, timeout=timeout)[1]
                reader.join(timeout)
                out = b"".join(chunks)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            if master is not None:
                os.close(master)
        elapsed = time.monotonic() - started
    return OfflineRun(process.returncode, decode(out), decode(err), elapsed,
                      recorder.connections)


def raw_pty() -> tuple[int, int]:
    """A pseudo-terminal's master and slave, its output processing off so
    that bytes arrive as the program writes them."""
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


def drain_terminal(fd: int, chunks: list) -> None:
    """Reads the terminal side `fd` until the program's side is closed."""
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:
            return
        if not data:
            return
        chunks.append(data)


def run_names(fake: FakeTwitter, names: Sequence[str], *options: str) -> Run:
    """Runs `flockscope [options] names...` once in a fresh directory with
    the test credentials, standard input closed, and waits for it to end."""
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-batch-") as directory:
        write_config(Path(directory), CREDENTIALS)
        started = time.monotonic()
        done = subprocess.run([str(OPTIONS.binary), *options, *names],
                              stdin=subprocess.DEVNULL, capture_output=True, cwd=directory,
                              env=program_environment(fake), timeout=RUN_TIMEOUT)
        elapsed = time.monotonic() - started
    return Run(done.returncode, decode(done.stdout), decode(done.stderr), elapsed)


def has_address_sanitizer(binary: Path) -> bool:
    return b"__asan_init" in binary.read_bytes()


class FlockscopeTestCase(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if OPTIONS.binary is None or not OPTIONS.binary.is_file():
            raise RuntimeError(f"--binary must name the flockscope executable, not {OPTIONS.binary}")

    def assertRefusedPeer(self, run: Run, fake: FakeTwitter) -> None:
        """The run met a TLS peer that failed verification: one error line,
        quickly, one connection to the service and not a single request over
        it (libcurl checks the host name after the handshake, so only the
        absence of any request tells that the peer was refused)."""
        self.assertTrue(run.stderr.startswith("error: "), run.stderr)
        self.assertTrue(run.stderr.endswith("\n"), run.stderr)
        self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
        self.assertLess(run.elapsed, 10.0)
        self.assertEqual(len(fake.connections), 1)
        self.assertEqual(fake.connections[0].target, "api.twitter.com:443")
        self.assertEqual(fake.requests, [], "no request over an unverified peer")
        self.assertEqual(fake.failures, [])
        self.assertNoSecretText(run, fake.requests)

    def assertNoSecretText(self, run: Run, requests: list[Request]) -> None:
        """No credential, nonce, signature or header text in either stream."""
        forbidden = ["OAuth ", "oauth_", "Authorization"]
        for secret in CREDENTIALS.secrets():
            forbidden += [secret, secret.replace(" ", "+")]
            forbidden.append(percent_encode(secret))
        for request in requests:
            for name in ("oauth_nonce", "oauth_signature"):
                value = request.oauth.params.get(name)
                if value:
                    forbidden.append(value)
                    forbidden.append(percent_encode(value))
            forbidden += request.header_values("Authorization")
        for stream_name, text in (("stdout", run.stdout), ("stderr", run.stderr)):
            for item in forbidden:
                self.assertNotIn(item, text, f"{stream_name} shows {item!r}")


# ---------------------------------------------------------------------------
# Timeline pages
# ---------------------------------------------------------------------------


def fixture_statuses() -> list[dict]:
    """All statuses of tests/data/page_*.json, page after page."""
    statuses = []
    for page in sorted(Path(OPTIONS.data).glob("page_*.json")):
        statuses += json.loads(page.read_text(encoding="utf-8"))
    if not statuses:
        raise RuntimeError(f"no page_*.json in {OPTIONS.data}")
    return statuses


def fresh_statuses(count: int, seed: int = 20240601,
                   newest_id: int = 1_398_765_432_109_876_543) -> list[dict]:
    """`count` statuses cycled from the fixtures, newest first, each with a
    fresh id (all unique, descending, above 2**53); every other member is
    kept (id_str follows id)."""
    rng = random.Random(seed)
    source = fixture_statuses()
    result, next_id = [], newest_id
    for i in range(count):
        status = copy.deepcopy(source[i % len(source)])
        status["id"] = next_id
        if "id_str" in status:
            status["id_str"] = str(next_id)
        result.append(status)
        next_id -= rng.randrange(1_000_003, 9_876_543_211)
    assert result[-1]["id"] > 2 ** 53
    return result


def seam_pages(statuses: list[dict], pages: int, size: int = 200) -> list[list[dict]]:
    """Pages of `size` statuses as the service sends them for max_id paging:
    max_id is inclusive, so each page after the first starts with the last
    record of the page before."""
    result, start = [], 0
    for _ in range(pages):
        page = statuses[start:start + size]
        if len(page) != size:
            raise ValueError("not enough statuses for the pages")
        result.append(page)
        start += size - 1
    return result


def page_body(page: list[dict]) -> bytes:
    return json.dumps(page, ensure_ascii=False).encode("utf-8")


# ---------------------------------------------------------------------------
# Scenarios
# ---------------------------------------------------------------------------


def route_by_screen_name(scripts: Mapping[str, Sequence[Reply]]) -> Route:
    """A route for FakeTwitter: the k-th request (from 0) whose screen_name
    parameter is exactly `name` gets scripts[name][k], whatever connection
    it comes on and however the accounts interleave; requests beyond an
    account's list, for an account not in `scripts` or without a
    screen_name get UNSCRIPTED. The pages of one account are fetched one
    after another, so each account's own order is fixed. Safe to call from
    concurrent connections."""
    replies = {name: list(answers) for name, answers in scripts.items()}
    served: collections.Counter = collections.Counter()
    lock = threading.Lock()

    def route(request: Request) -> Reply:
        name = request.params().get("screen_name")
        if name not in replies:
            return UNSCRIPTED
        with lock:
            k = served[name]
            served[name] += 1
        return replies[name][k] if k < len(replies[name]) else UNSCRIPTED

    return route


RATE_LIMIT_ERROR = {"errors": [{"code": 88, "message": "Rate limit exceeded"}]}


def rate_limited(reset_epoch: int) -> Reply:
    """The service's answer once the rate window is spent: status 429, error
    88, and the headers x-rate-limit-limit: 900, x-rate-limit-remaining: 0
    and x-rate-limit-reset: `reset_epoch` (Unix seconds when the window
    opens again)."""
    return Reply.json(RATE_LIMIT_ERROR, status=429,
                      headers=(("x-rate-limit-limit", "900"), ("x-rate-limit-remaining", "0"),
                               ("x-rate-limit-reset", str(int(reset_epoch)))))


# ---------------------------------------------------------------------------
# The report oracle: the analysis output computed independently of the
# program from the statuses it was sent
# ---------------------------------------------------------------------------


class Unordered:
    """Report rows whose order the program leaves open."""

    def __init__(self, rows):
        self.rows = list(rows)


# ---------------------------------------------------------------------------
# A batch's output as the tests expect it
# ---------------------------------------------------------------------------

SGR = (CYAN, RED, GREEN, RESET)
INTERACTIVE_PREFIX = "selected 1 - Analyze username\nenter username: @"


def uncoloured(text: str) -> str:
    for sequence in SGR:
        text = text.replace(sequence, "")
    return text


def uncoloured_blocks(blocks: list) -> list:
    return [uncoloured(b) if isinstance(b, str) else Unordered(uncoloured(r) for r in b.rows)
            for b in blocks]


def batch_blocks(name: str, statuses: list[dict]) -> list:
    """The oracle's blocks for one account of a text batch: its report from
    "user selected:" on."""
    blocks = expected_report(name, statuses) if statuses else [no_tweets(name)]
    assert blocks[0].startswith(INTERACTIVE_PREFIX)
    return [blocks[0][len(INTERACTIVE_PREFIX):], *blocks[1:]]


def plain_no_tweets(name: str) -> str:
    """The uncoloured batch block of an account without tweets."""
    return uncoloured(no_tweets(name))[len(INTERACTIVE_PREFIX):]


def run_batch(fake, *args: str, **options) -> Run:
    """A batch run; its standard input holds a menu session that a batch
    must not act upon."""
    return run_flockscope(fake, "1\nstdin_account\n0\n", args=args, **options)


def ordered_counts(table: dict, threshold: int, key_name: str) -> list[dict]:
    rows = [(key, count) for key, count in table.items() if count > threshold]
    rows.sort(key=lambda row: (-row[1], row[0].encode("utf-8")))
    return [{key_name: key, "count": count} for key, count in rows]


def source_name(source: str) -> str:
    start = source.find(">")
    if start < 0:
        return ""
    rest = source[start + 1:]
    ends = [i for i in (rest.find("<"), rest.find(">")) if i >= 0]
    return rest[:min(ends)] if ends else rest


def text_of(status: dict) -> str:
    value = status.get("text")
    return "" if value is None else value


def expected_json(name: str, statuses: list[dict], error=None) -> dict:
    """The JSON object of one account, from the statuses analysed (each
    once, newest first)."""
    words: dict[str, int] = collections.Counter()
    for status in statuses:
        for word in text_of(status).split(" "):
            words[word] += 1
    weekdays = collections.Counter()
    hours = [0] * 24
    sources = collections.Counter()
    for status in statuses:
        fields = status["created_at"].split(" ")
        weekdays[fields[0]] += 1
        hours[int(fields[3].split(":")[0])] += 1
        sources[source_name(status["source"])] += 1
    return {
        "screen_name": name,
        "tweets": len(statuses),
        "first_created_at": statuses[-1]["created_at"] if statuses else None,
        "last_created_at": statuses[0]["created_at"] if statuses else None,
        "distinct_words": len(words),
        "words": ordered_counts(words, 10, "word"),
        "hashtags": ordered_counts({k: c for k, c in words.items() if "#" in k}, 2, "hashtag"),
        "weekdays": {day: weekdays[day] for day in WEEK},
        "hours": hours,
        "sources": ordered_counts(sources, 0, "source"),
        "error": error,
    }


def error_texts(stderr: str) -> list[str]:
    return [line[len("error: "):] for line in stderr.splitlines() if line.startswith("error: ")]


def reset_suffix(epoch: int) -> str:
    return " (limit resets at " + time.strftime("%H:%M:%S", time.gmtime(epoch)) + " UTC)"


def json_lines(test: FlockscopeTestCase, stdout: str, count: int) -> list[dict]:
    """The report's members of the `count` JSON lines of `stdout`, each line
    checked to hold every member in order."""
    test.assertTrue(stdout.endswith("\n"), stdout[-200:])
    lines = stdout[:-1].split("\n")
    test.assertEqual(len(lines), count, stdout[:2000])
    objects = [json.loads(line) for line in lines]
    for value in objects:
        test.assertEqual(list(value),
                         JSON_MEMBERS + ACTIVITY_MEMBERS + SUMMARY_MEMBERS + NETWORK_MEMBERS)
        test.assertEqual(value["network"], "x")
        test.assertEqual(list(value["weekdays"]), WEEK)
    # The report's members, which the callers derive.
    return [{name: value[name] for name in JSON_MEMBERS} for value in objects]


# ---------------------------------------------------------------------------
# Reading an archive independently of the program (the fixtures are in
# OPTIONS.data/archives)
# ---------------------------------------------------------------------------


def script_json(path: Path):
    """The JSON value of a `window.<name> = <JSON>` file."""
    text = path.read_text(encoding="utf-8")
    return json.loads(text[text.index("=") + 1:])


def v11_second(created_at: str) -> int:
    return calendar.timegm(time.strptime(created_at, "%a %b %d %H:%M:%S +0000 %Y"))


def iso_second(created_at: str) -> int:
    return calendar.timegm(time.strptime(created_at[:19], "%Y-%m-%dT%H:%M:%S"))


def without_links(text: str) -> str:
    return re.sub(r"https://t\.co/\w+", "<link>", text)


def shown_beginning(full_text: str) -> str:
    """What a long post shows of its note: its text with entities decoded,
    without the leading @mentions (the note has none), the trailing links
    and the "…" that ends a cut; each t.co link as one placeholder (the
    note's links have other codes)."""
    text = re.sub(r"^(@\w+\s+)+", "", html.unescape(full_text))
    text = re.sub(r"(\s*https://t\.co/\w+)+$", "", text).removesuffix("\u2026")
    return without_links(text)


# ---------------------------------------------------------------------------
# Making archives
# ---------------------------------------------------------------------------


def window_file(global_name: str, value) -> str:
    return f"window.{global_name} = " + json.dumps(value, ensure_ascii=False, indent=1)


def manifest_text(user: str, posts_files, notes_files=(), kind: str = "tweets") -> str:
    """`posts_files`, `notes_files`: (fileName, globalName, count) triples."""
    def listing(files):
        return {"files": [{"fileName": f, "globalName": g, "count": str(c)} for f, g, c in files]}
    types = {kind: listing(posts_files), "like": listing([("data/like.js", "YTD.like.part0", 0)])}
    if notes_files:
        types["noteTweet"] = listing(notes_files)
    value = {"userInfo": {"accountId": "1", "userName": user, "displayName": user},
             "archiveInfo": {"generationDate": "2024-11-16T11:33:22.222Z"}, "dataTypes": types}
    return window_file("__THAR_CONFIG", value)


def make_archive(root: Path, user: str, posts: list[dict], notes: list[dict] = ()) -> Path:
    """A folder archive at `root` with `posts` ({"tweet": …} elements) in
    data/tweets.js and `notes` in data/note-tweet.js."""
    (root / "data").mkdir(parents=True)
    notes_files = [("data/note-tweet.js", "YTD.note_tweet.part0", len(notes))] if notes else []
    (root / "data/manifest.js").write_text(
        manifest_text(user, [("data/tweets.js", "YTD.tweets.part0", len(posts))], notes_files),
        encoding="utf-8")
    (root / "data/tweets.js").write_text(window_file("YTD.tweets.part0", posts), encoding="utf-8")
    if notes:
        (root / "data/note-tweet.js").write_text(window_file("YTD.note_tweet.part0", list(notes)),
                                                 encoding="utf-8")
    return root


def archive_kept(root: Path) -> tuple[str, list[tuple[int, dict, str]], int]:
    """The screen name of the archive unpacked at `root`, its posts as the
    report counts them, newest first, as (id, status, text): the edit chains
    kept as their newest version, long posts with their note's text; and
    how many long posts got their note's text."""
    manifest = script_json(root / "data/manifest.js")
    types = manifest["dataTypes"]
    posts: dict[int, dict] = {}
    for kind in ("tweets", "tweet"):
        for listed in types.get(kind, {}).get("files", []):
            for element in script_json(root / listed["fileName"]):
                posts.setdefault(int(element["tweet"]["id_str"]), element["tweet"])
    earlier = set()
    for post_id, post in posts.items():
        info = post.get("edit_info", {})
        versions = (info.get("initial", {}).get("editTweetIds")
                    or info.get("edit", {}).get("editControlInitial", {}).get("editTweetIds")
                    or [])
        present = [int(v) for v in versions if int(v) in posts] + [post_id]
        earlier.update(v for v in present if v != max(present))
    kept = {i: p for i, p in posts.items() if i not in earlier}
    texts = {i: p["full_text"] for i, p in kept.items()}
    placed = 0
    for listed in types.get("noteTweet", {}).get("files", []):
        for element in script_json(root / listed["fileName"]):
            note = element["noteTweet"]
            second, whole = iso_second(note["createdAt"]), note["core"]["text"]
            matches = [i for i, p in kept.items() if v11_second(p["created_at"]) == second
                       and len(shown_beginning(p["full_text"])) >= 20
                       and without_links(whole).startswith(shown_beginning(p["full_text"]))]
            if len(matches) == 1:
                texts[matches[0]] = html.escape(whole, quote=False)
                placed += 1
    posts_kept = [(i, kept[i], texts[i]) for i in sorted(kept, reverse=True)]
    return manifest["userInfo"]["userName"], posts_kept, placed


def fixture(name: str) -> Path:
    """The fixture archive `name`, unpacked."""
    return (Path(OPTIONS.data) / "archives" / name).resolve()


# ---------------------------------------------------------------------------
# The activity of posts, derived from what they are made of (records of
# their facts, newest first); the stop words read from the same licensed
# lists the program is built with (Lingua::StopWords, Debian's
# liblingua-stopwords-perl), straight from their Perl modules
# ---------------------------------------------------------------------------

STOP_WORD_DIR = Path("/usr/share/perl5/Lingua/StopWords")
UTC = datetime.timezone.utc
WHITE_SPACE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}
ENTITY_START = re.compile(r"&[A-Za-z0-9#]{1,9};")


def kind_of(record: dict) -> str:
    if record["repost"]:
        return "retweet"
    if record.get("reply", bool(record["reply_to"])):
        return "reply"
    return "quote" if record["quote"] else "original"


def reposted_name(text: str) -> str:
    if not text.startswith("RT @") or ":" not in text[4:]:
        return ""
    return text[4:text.index(":", 4)]


def local_time(created_at: str, zone: str) -> datetime.datetime:
    when = datetime.datetime.strptime(created_at, "%a %b %d %H:%M:%S %z %Y")
    return when.astimezone(UTC if zone == "UTC" else ZoneInfo(zone))


def name_rows(names_newest_first: list[str], self_name: str) -> list[dict]:
    counts, shown = collections.Counter(), {}
    for name in names_newest_first:
        key = name.lower()
        if not name or key == self_name.lower():
            continue
        counts[key] += 1
        shown.setdefault(key, name)
    order = sorted(counts, key=lambda k: (-counts[k], k))[:20]
    return [{"screen_name": shown[k], "count": counts[k]} for k in order]


def link_domain(url: str) -> str:
    if "://" not in url:
        return ""
    rest = url[url.index("://") + 3:]
    authority = re.split(r"[/?#]", rest, maxsplit=1)[0]
    host = authority.rsplit("@", 1)[-1].split(":", 1)[0]
    host = "".join(c.lower() if "A" <= c <= "Z" else c for c in host)
    return host[4:] if host.startswith("www.") else host


def stop_lists() -> dict[str, set[str]]:
    lists = {}
    for module in sorted(STOP_WORD_DIR.glob("*.pm")):
        source = module.read_text(encoding="utf-8")
        body = source[source.index("sub _stopwords"):]
        words = re.search(r"qw\((.*?)\)", body, re.S)[1].split()
        lists[module.stem.lower()] = set(words)
    return lists


def list_code(lang: str, lists) -> str | None:
    code = re.split(r"[-_]", lang, maxsplit=1)[0]
    code = "".join(c.lower() if "A" <= c <= "Z" else c for c in code)
    code = {"in": "id", "nb": "no", "nn": "no"}.get(code, code)
    return code if code in lists else None


def is_punct(c: str) -> bool:
    return unicodedata.category(c).startswith("P")


def entity_at_end(part: str) -> int:
    at = part.rfind("&")
    if at < 0 or not part.endswith(";"):
        return 0
    found = ENTITY_START.match(part, at)
    return len(part) - at if found and found.end() == len(part) else 0


def word_of(part: str) -> list[str] | None:
    while True:
        found = ENTITY_START.match(part)
        if found:
            part = part[found.end():]
            continue
        if not part or part[0] in "@#" or not is_punct(part[0]):
            break
        part = part[1:]
    if not part or part[0] in "@#" or part[:4].lower() == "http" and part[:4].isascii():
        return None
    while True:
        entity = entity_at_end(part)
        if entity:
            part = part[:-entity]
            continue
        if not part:
            return None
        if not is_punct(part[-1]):
            break
        part = part[:-1]
    words = []
    for begin, end in word_spans(part):
        before = part[begin - 1] if begin else ""
        if part[begin] in "@#" or before in ("@", "#", "\uff03", "\uff20") or (
                before == "&" and part[end:end + 1] == ";"):
            continue
        word = part[begin:end]
        if word.isascii():
            if len(word) >= 2 and re.search(r"[A-Za-z]", word):
                words.append(word.lower())
        elif len(word) >= 2 and any(c.isalpha() for c in word):
            words.append(word.replace("\u2019", "'").lower())
    return words


def word_kind(c: str) -> str:
    """A character's part in a word of Latin-script text: letter, digit,
    a joiner between letters, between digits or both, or none."""
    if c.isdigit():
        return "digit"
    if c.isalpha() or c in "_@" or unicodedata.category(c).startswith("M"):
        return "letter"
    if c in ":\u00b7":
        return "mid-letter" if c == "\u00b7" else "none"
    if c in ".'\u2019\u2018\u2024\ufe52\uff07\uff0e":
        return "mid"
    if c in ",;\u037e\u0589\u060c\u060d\u066c\u07f8\u2044\ufe10\ufe14\ufe50\ufe54\uff0c\uff1b":
        return "mid-digit"
    return "none"


def word_spans(part: str) -> list[tuple[int, int]]:
    """The words of a part of Latin-script text as Unicode's word boundaries
    cut it: runs of letters and digits, joined across one mark between two
    letters (".", "'", "\u00b7") or two digits (".", ",", ";")."""
    kinds = [word_kind(c) for c in part]
    spans, begin = [], None
    for i, kind in enumerate(kinds):
        if kind in ("letter", "digit"):
            if begin is None:
                begin = i
            continue
        if begin is not None and i + 1 < len(part) and kinds[i - 1] in ("letter", "digit"):
            left, right = kinds[i - 1], kinds[i + 1]
            letters = left == right == "letter" and kind in ("mid", "mid-letter")
            digits = left == right == "digit" and kind in ("mid", "mid-digit")
            if letters or digits:
                continue
        if begin is not None:
            spans.append((begin, i))
            begin = None
    if begin is not None:
        spans.append((begin, len(part)))
    return spans


def words_of_piece(piece: str) -> list[str]:
    parts, current = [], ""
    for c in piece:
        if c in WHITE_SPACE:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return [w for p in parts if p for w in (word_of(p) or [])]


def content_words(records: list[dict], lists) -> list[dict]:
    posts_by_lang = collections.Counter(r["lang"] for r in records if not r["repost"])
    with_list = [(lang, n) for lang, n in posts_by_lang.items() if list_code(lang, lists)]
    fallback = "en"
    if with_list:
        fallback = min(with_list, key=lambda e: (-e[1], list_code(e[0], lists)))
        fallback = list_code(fallback[0], lists)
    counts = collections.Counter()
    for record in records:
        if record["repost"]:
            continue
        stop = lists[list_code(record["lang"], lists) or fallback]
        for piece in record["text"].split(" "):
            for word in words_of_piece(piece):
                if word not in stop:
                    counts[word] += 1
    order = sorted((w for w, n in counts.items() if n >= 2), key=lambda w: (-counts[w], w))
    return [{"word": w, "count": counts[w]} for w in order[:30]]


class ReadTime:
    """Equal to the time a run read a post's counts from the service: an ISO
    time "YYYY-MM-DDTHH:MM:SSZ" within the last day, as the run's clock gave it."""

    def __eq__(self, other) -> bool:
        if not isinstance(other, str) or not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", other):
            return False
        read = datetime.datetime.strptime(other, "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        return abs(datetime.datetime.now(datetime.timezone.utc) - read) < datetime.timedelta(days=1)

    def __repr__(self) -> str:
        return "<a time its counts were read>"


READ_NOW = ReadTime()


def masked_counts_read(line: dict) -> dict:
    """`line` with the time each top post's counts were read left out: a run
    with the store and one without read them at other times."""
    line = copy.deepcopy(line)
    for post in line.get("top_posts") or []:
        post.pop("counts_read_at", None)
    return line


def masked_read_times(text: str) -> str:
    """JSON Lines `text` with the times counts were read masked: two live runs
    read them at other times."""
    return re.sub(r'"counts_read_at":"[0-9T:Z-]+"', '"counts_read_at":"…"', text)


def expected_activity(records: list[dict], self_name: str, zone: str = "UTC") -> dict:
    """Every member of the activity of `records` (newest first)."""
    kinds = collections.Counter(kind_of(r) for r in records)
    by_month = collections.defaultdict(collections.Counter)
    week_hours = [[0] * 24 for _ in range(7)]
    for record in records:
        local = local_time(record["created_at"], zone)
        by_month[(local.year, local.month)][kind_of(record)] += 1
        week_hours[local.weekday()][local.hour] += 1
    months = []
    if by_month:
        (year, month), last = min(by_month), max(by_month)
        while (year, month) <= last:
            counts = by_month[(year, month)]
            months.append({"month": f"{year:04d}-{month:02d}",
                           **{k: counts[k] for k in ("original", "reply", "retweet", "quote")}})
            year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    others = [r for r in records if not r["repost"]]
    mentioned = []
    for record in others:
        seen = set()
        for name in record["mentions"]:
            if name.lower() not in seen:
                seen.add(name.lower())
                mentioned.append(name)
    domains = collections.Counter()
    for record in others:
        domains.update({d for d in map(link_domain, record["links"]) if d})
    ranked = sorted((r for r in others if r["likes"] is not None or r["reposts"] is not None),
                    key=lambda r: (-(r["likes"] if r["likes"] is not None else -1),
                                   -(r["reposts"] if r["reposts"] is not None else -1), -r["id"]))
    languages = collections.Counter(r["lang"] for r in records if r["lang"])
    return {
        "time_zone": zone,
        "kinds": {k: kinds[k] for k in ("original", "reply", "retweet", "quote")},
        "months": months,
        "week_hours": week_hours,
        "replied_to": name_rows([r["reply_to"] for r in records if kind_of(r) == "reply"],
                                self_name),
        "mentioned": name_rows(mentioned, self_name),
        "reposted": name_rows([reposted_name(r["text"]) for r in records if r["repost"]],
                              self_name),
        "domains": [{"domain": d, "count": domains[d]}
                    for d in sorted(domains, key=lambda d: (-domains[d], d))[:20]],
        "top_posts": [{"id": str(r["id"]), "created_at": r["created_at"], "text": r["text"],
                       "likes": r["likes"], "reposts": r["reposts"],
                       "counts_read_at": r.get("counts_read_at", READ_NOW)} for r in ranked[:5]],
        "languages": [{"lang": code, "count": languages[code]}
                      for code in sorted(languages, key=lambda c: (-languages[c], c))],
        "content_words": content_words(records, stop_lists()),
    }


def escape_service_text(text: str) -> str:
    """Control characters shown visibly: C0 (but tab and line feed) and DEL
    as \\xHH, C1 as \\u00HH."""
    out = []
    for ch in text:
        code = ord(ch)
        if (code < 0x20 and ch not in "\t\n") or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            out.append(f"\\u00{code:02x}")
        else:
            out.append(ch)
    return "".join(out)


def member(status: dict, name: str) -> str:
    value = status.get(name)
    return "" if value is None else value


def count_rows(table: dict, threshold: int) -> list:
    """Rows "count - key," of the keys counted more than `threshold` times,
    highest count first; rows of one count in any order."""
    groups = collections.defaultdict(list)
    for key, count in table.items():
        if count > threshold:
            groups[count].append(f"{count} - {escape_service_text(key)},\n")
    return [Unordered(groups[count]) for count in sorted(groups, reverse=True)]


def chart(labels: list[str], table: dict, label_text) -> list[str]:
    lowest, highest = min(table.values()), max(table.values())
    lines = []
    for label in labels:
        n = table.get(label, 0)
        line = label_text(label) + f"{n}tw\t"
        if n == lowest:
            line += CYAN
        if n == highest:
            line += RED
        length = int(float(n) / float(highest) * 40.0)
        line += GLYPH * (max(length, 1) if n > 0 else 0)
        if n == lowest:
            line += "\tlowest"
        if n == highest:
            line += "\thighest"
        lines.append(line + RESET + " \n")
    return lines


WEEK = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
HOURS = [f"{hour:02d}" for hour in range(24)]


def client_name(source: str) -> str:
    start = source.find(">")
    if start < 0:
        return ""
    rest = source[start + 1:]
    return re.split(r"[<>]", rest, maxsplit=1)[0]


def expected_report(name: str, statuses: list[dict]) -> list:
    """The analysis output for `statuses` (each counted once, newest first),
    from "selected 1" to the closing line, as blocks of text and Unordered
    rows."""
    blocks = [analysis_opening(name), "Word frequency (more than 10 times):\n"]
    words: dict[str, int] = {}
    for status in statuses:
        for piece in member(status, "text").split(" "):
            words[piece] = words.get(piece, 0) + 1
    blocks.append(f"{len(words)}\n")
    blocks += count_rows(words, 10)
    blocks.append(" \n")
    blocks.append("Hashtags used (more than 2 times): \n")
    blocks += count_rows({k: c for k, c in words.items() if "#" in k}, 2)
    blocks.append("\n")

    days = collections.Counter(member(s, "created_at").split(" ")[0] for s in statuses)
    hours = collections.Counter(member(s, "created_at").split(" ")[3].split(":")[0]
                                for s in statuses if len(member(s, "created_at").split(" ")) >= 4)
    blocks.append("Weekly activity distribution (per day)\n")
    blocks += chart(WEEK, days, lambda day: f"{day} - ")
    blocks.append(" \n")
    blocks.append("Daily activity distribution (per hour)\n")
    blocks += chart(HOURS, hours, lambda hour: f"{hour}h\t-\t")
    blocks.append("\n")

    blocks.append("Devices:\n")
    clients = collections.Counter(client_name(member(s, "source")) for s in statuses)
    blocks.append(Unordered(GREEN + escape_service_text(client) + ": " + RESET + f"{count}tw\t\n"
                            for client, count in clients.items()))
    blocks.append(" \n")
    blocks.append("first tweet analyzed: " + escape_service_text(member(statuses[-1], "created_at"))
                  + "\n")
    blocks.append("last tweet analyzed: " + escape_service_text(member(statuses[0], "created_at"))
                  + "\n")
    blocks.append(" \n")
    blocks.append(f"Total of {len(statuses)} tweets analyzed\n")
    blocks.append(" \n")
    blocks.append(f"User @{name} analysis finished\n")
    return blocks


def canonical(blocks: list) -> str:
    return "".join(b if isinstance(b, str) else "".join(sorted(b.rows)) for b in blocks)


def _is_arrangement(text: str, rows: collections.Counter) -> bool:
    if not text:
        return not +rows
    for row in list(rows):
        if rows[row] > 0 and text.startswith(row):
            rows[row] -= 1
            if _is_arrangement(text[len(row):], rows):
                return True
            rows[row] += 1
    return False


def aligned(blocks: list, actual: str) -> str:
    """`actual` with every stretch that holds the rows of an Unordered block
    in some order rewritten in the order canonical() uses; anything else is
    left as it is, so that a comparison with canonical(blocks) shows it."""
    out, at = [], 0
    for block in blocks:
        if isinstance(block, str):
            out.append(actual[at:at + len(block)])
            at += len(block)
            continue
        size = sum(len(row) for row in block.rows)
        stretch = actual[at:at + size]
        at += size
        if _is_arrangement(stretch, collections.Counter(block.rows)):
            stretch = "".join(sorted(block.rows))
        out.append(stretch)
    out.append(actual[at:])
    return "".join(out)


# ---------------------------------------------------------------------------
# Entry point
# ---------------------------------------------------------------------------


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--binary", type=Path)
    parser.add_argument("--openssl", default="openssl")
    parser.add_argument("--data", type=Path, default=OPTIONS.data)
    known, rest = parser.parse_known_args()
    OPTIONS.binary = known.binary.resolve() if known.binary else None
    OPTIONS.openssl = known.openssl
    OPTIONS.data = known.data
    unittest.main(module="__main__", argv=[sys.argv[0], *rest])
