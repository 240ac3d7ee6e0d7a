#!/usr/bin/env python3
"""Batch figures of the flockscope binary against the fake Twitter service
of tests/e2e, everything on 127.0.0.1.

Every account has three timeline pages of 200 statuses (distinct accounts,
distinct statuses), gzip encoded. The fake simulates a distant service: one
round trip (50 ms by default) before it answers each CONNECT and one before
each answer to a request. Side by side, repeated --runs times, the sides
alternating:

  batch       one `flockscope NAME1 ... NAMEn` run, standard output to a pipe;
  sequential  n runs of the same binary one after the other, one account each;
  curl        one curl invocation fetching the same 3n URLs that the batch
              asked for, one after another over one connection
              (--compressed, --cacert <test CA>, --proxy <fake>);
  batch json  one `flockscope --json NAME1 ... NAMEn` run (information only).

For each: wall time spawn to exit, TCP connections and TLS handshakes from
the fake's records, and peak RSS (wait4's ru_maxrss, through the small C
launcher of bench/e2e.py, since Linux carries the peak RSS of a forked
Python image across exec). The batch's standard output is compared byte
for byte with the concatenated outputs of the sequential runs.

The fake offers ALPN http/1.1 only, so the batch is measured over HTTP/1.1
(at most four connections); HTTP/2 multiplexing is not.

It builds nothing of the project: --binary names a Release build of
flockscope. Standard library only, plus the curl and cc commands.

The gzip answers are compressed once, before the runs, and sent as they
are; the fake's own gzip option compresses every answer again (about
17 ms of CPU per 800 KB page), which would add service time that no real
round trip has.
"""

from __future__ import annotations

import argparse
import gzip
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

import harness  # noqa: E402  (the end-to-end tests' helpers, imported by path)
from fake_twitter import Reply, hmac_sha1_signature, percent_encode, \
    signature_base_string  # noqa: E402
import e2e  # noqa: E402  (its C launcher, compile_c, reap and print_table)

API_ORIGIN = "https://api.twitter.com"
PAGES = 3
PAGE_SIZE = 200

GOAL_SEQUENTIAL_RATIO = 0.35
GOAL_CONNECTIONS = 4
GOAL_RSS_MIB = 64.0

# Every program run is killed after this many seconds.
RUN_TIMEOUT = 120.0


class BenchError(Exception):
    pass


# ---------------------------------------------------------------------------
# Scenario
# ---------------------------------------------------------------------------


class Account:
    """One account: its statuses and its pages, as JSON and gzip encoded."""

    def __init__(self, index: int):
        self.name = f"bench_batch_{index + 1:02d}"
        count = PAGES * PAGE_SIZE - (PAGES - 1)
        # Distinct ids per account: each starts 10**15 below the one before.
        self.statuses = harness.fresh_statuses(
            count, seed=7000 + index, newest_id=1_398_765_432_109_876_543 - index * 10 ** 15)
        self.bodies = [harness.page_body(page)
                       for page in harness.seam_pages(self.statuses, PAGES, PAGE_SIZE)]
        self.gzipped = [gzip.compress(body, mtime=0) for body in self.bodies]


def gzip_answer(body: bytes) -> bytes:
    """The answer the fake builds for Reply(body=..., gzip=True) to a
    request that accepts gzip, with the body compressed already."""
    head = ("HTTP/1.1 200 OK\r\n"
            "Content-Encoding: gzip\r\n"
            "Vary: Accept-Encoding\r\n"
            "Content-Type: application/json;charset=utf-8\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return head.encode("latin-1") + body


class Scenario:
    def __init__(self, accounts: int, delay: float):
        self.delay = delay
        self.accounts = [Account(i) for i in range(accounts)]
        self.names = [a.name for a in self.accounts]
        self.answers = {a.name: [gzip_answer(z) for z in a.gzipped] for a in self.accounts}
        self.decoded_bytes = sum(len(b) for a in self.accounts for b in a.bodies)
        self.wire_bytes = sum(len(z) for a in self.accounts for z in a.gzipped)
        self.fake_options = {"nodelay": True, "request_delay": delay, "connect_delay": delay}

    def route(self):
        return harness.route_by_screen_name(
            {name: [Reply(raw=raw) for raw in answers] for name, answers in self.answers.items()})

    def fake(self):
        return harness.fake_twitter(self.route(), **self.fake_options)

    def requests(self) -> int:
        return PAGES * len(self.accounts)


# ---------------------------------------------------------------------------
# Running things
# ---------------------------------------------------------------------------


class Launcher:
    """The fork/exec/wait4 launcher of bench/e2e.py, compiled here."""

    def __init__(self, directory: Path, cc: str):
        self.binary = e2e.compile_c(cc, directory, "rusage_launcher", e2e.LAUNCHER_SOURCE, [])
        self.rss_file = directory / "maxrss"

    def command(self, command: list[str]) -> list[str]:
        return [str(self.binary), str(self.rss_file), *command]

    def max_rss_kib(self) -> int:
        return int(self.rss_file.read_text())


class Outcome:
    """One program run: exit status, wall time, streams, peak RSS."""

    def __init__(self, status: int, seconds: float, stdout: bytes, stderr: bytes, rss_kib: int):
        self.status = status
        self.seconds = seconds
        self.stdout = stdout
        self.stderr = stderr
        self.rss_kib = rss_kib


def run_program(launcher: Launcher, command: list[str], workdir: Path, env: dict) -> Outcome:
    """Runs `command` through the launcher, standard output to a pipe read
    until its end, standard error to a file; wall time from the spawn to the
    reaping of the launcher. Killed (its whole process group) after
    RUN_TIMEOUT seconds."""
    with tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        process = subprocess.Popen(launcher.command(command), cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                                   start_new_session=True)
        watchdog = threading.Timer(RUN_TIMEOUT, os.killpg, (process.pid, signal.SIGKILL))
        watchdog.start()
        try:
            stdout = process.stdout.read()
            process.stdout.close()
            status = e2e.reap(process)
            seconds = time.perf_counter() - started
        finally:
            watchdog.cancel()
        err.seek(0)
        stderr = err.read()
    if status == -signal.SIGKILL or status == 128 + signal.SIGKILL:
        raise BenchError(f"{Path(command[0]).name} was killed after {RUN_TIMEOUT:.0f} s")
    return Outcome(status, seconds, stdout, stderr, launcher.max_rss_kib())


class Side:
    """The figures of one side in one run."""

    def __init__(self, seconds: float, rss_kib: int, fake, stdout: bytes = b""):
        self.seconds = seconds
        self.rss_kib = rss_kib
        self.connections = len(fake.connections)
        self.handshakes = fake.handshakes()
        self.used = fake.tls_connections_used()
        used = sorted((c.request_count for c in fake.connections if c.request_count > 0),
                      reverse=True)
        # Requests per connection, most first: "10+9+9+8", or "12x3" when all equal.
        self.spread = (f"{len(used)}x{used[0]}" if len(used) > 2 and len(set(used)) == 1
                       else "+".join(map(str, used)))
        self.alpn = {c.alpn for c in fake.connections if c.tls}
        self.stdout = stdout
        self.targets = [r.target for r in fake.requests]


def check_fake(fake, scenario: Scenario, who: str) -> None:
    if fake.failures:
        raise BenchError(f"{who}: the fake reports {fake.failures}")
    if len(fake.requests) != scenario.requests():
        raise BenchError(f"{who}: {len(fake.requests)} requests, not {scenario.requests()}")
    for request in fake.requests:
        if not request.scripted:
            raise BenchError(f"{who}: no answer scripted for {request.target}")
        accepted = ",".join(request.header_values("Accept-Encoding"))
        if "gzip" not in accepted.lower():
            raise BenchError(f"{who}: {request.target} does not accept gzip ({accepted!r})")
    refused = [c for c in fake.connections if c.refused or c.tls_error]
    if refused:
        raise BenchError(f"{who}: connections refused or without TLS: {refused}")


def check_signed(fake, who: str) -> None:
    """flockscope's requests carry valid OAuth signatures (curl's need not)."""
    for request in fake.requests:
        if not request.oauth.valid:
            raise BenchError(f"{who}: {request.target}: {request.oauth.problem}")


def check_text(outcome: Outcome, accounts: list[Account], who: str) -> None:
    if outcome.status != 0 or outcome.stderr:
        raise BenchError(f"{who} failed: status {outcome.status}, stderr {outcome.stderr[:500]!r}")
    text = outcome.stdout
    for account in accounts:
        finished = f"User @{account.name} analysis finished\n".encode()
        total = f"Total of {len(account.statuses)} tweets analyzed\n".encode()
        if finished not in text or total not in text:
            raise BenchError(f"{who}: no complete report of @{account.name}")


def batch_side(binary: Path, scenario: Scenario, workdir: Path, launcher: Launcher,
               json_lines: bool = False) -> Side:
    command = [str(binary), *(["--json"] if json_lines else []), *scenario.names]
    who = "flockscope --json batch" if json_lines else "flockscope batch"
    with scenario.fake() as fake:
        outcome = run_program(launcher, command, workdir, harness.program_environment(fake))
    if json_lines:
        check_json(outcome, scenario, who)
    else:
        check_text(outcome, scenario.accounts, who)
    check_fake(fake, scenario, who)
    check_signed(fake, who)
    return Side(outcome.seconds, outcome.rss_kib, fake, outcome.stdout)


def check_json(outcome: Outcome, scenario: Scenario, who: str) -> None:
    if outcome.status != 0 or outcome.stderr:
        raise BenchError(f"{who} failed: status {outcome.status}, stderr {outcome.stderr[:500]!r}")
    lines = outcome.stdout.decode("utf-8").splitlines()
    if len(lines) != len(scenario.accounts):
        raise BenchError(f"{who}: {len(lines)} lines for {len(scenario.accounts)} accounts")
    for line, account in zip(lines, scenario.accounts):
        report = json.loads(line)
        if report.get("screen_name") != account.name or \
                report.get("tweets") != len(account.statuses) or report.get("error") is not None:
            raise BenchError(f"{who}: unexpected line for @{account.name}: {line[:200]!r}")


def sequential_side(binary: Path, scenario: Scenario, workdir: Path,
                    launcher: Launcher) -> tuple[Side, int]:
    """All runs against one fake; returns the side (the total time, the
    concatenated standard outputs) and the highest peak RSS of a run."""
    outputs, highest = [], 0
    with scenario.fake() as fake:
        env = harness.program_environment(fake)
        started = time.perf_counter()
        for account in scenario.accounts:
            outcome = run_program(launcher, [str(binary), account.name], workdir, env)
            check_text(outcome, [account], f"flockscope {account.name}")
            outputs.append(outcome.stdout)
            highest = max(highest, outcome.rss_kib)
        seconds = time.perf_counter() - started
    check_fake(fake, scenario, "sequential runs")
    check_signed(fake, "sequential runs")
    return Side(seconds, highest, fake, b"".join(outputs)), highest


def curl_side(curl: str, scenario: Scenario, targets: list[str], workdir: Path,
              launcher: Launcher, authorization: str) -> Side:
    with scenario.fake() as fake:
        command = [curl, "--silent", "--show-error", "--fail", "--compressed",
                   "--proxy", fake.proxy_url, "--cacert", str(harness.certificates().ca_file),
                   "--header", "Authorization: " + authorization]
        for target in targets:
            command += ["--output", os.devnull, API_ORIGIN + target]
        outcome = run_program(launcher, command, workdir, harness.program_environment(fake))
    if outcome.status != 0:
        raise BenchError(f"curl failed: status {outcome.status}, {outcome.stderr[:500]!r}")
    check_fake(fake, scenario, "curl")
    got = [r.target for r in fake.requests]
    if got != targets:
        raise BenchError(f"curl asked for {got[:3]}..., not {targets[:3]}...")
    return Side(outcome.seconds, outcome.rss_kib, fake)


def curl_authorization(first_target: str) -> str:
    """An OAuth header signed for the first URL, made as bench/e2e.py makes
    it; curl sends it with every URL. The fake records whether a signature
    is valid but answers regardless, so the other URLs are served too."""
    c = harness.CREDENTIALS
    path, _, query = first_target.partition("?")
    params = {"oauth_consumer_key": c.consumer_key, "oauth_nonce": "b" * 43 + "=",
              "oauth_signature_method": "HMAC-SHA1", "oauth_timestamp": str(int(time.time())),
              "oauth_token": c.token, "oauth_version": "1.0"}
    signed = urllib.parse.parse_qsl(query) + list(params.items())
    base = signature_base_string("GET", API_ORIGIN + path, signed)
    params["oauth_signature"] = hmac_sha1_signature(base, c.consumer_secret, c.token_secret)
    return "OAuth " + ", ".join(f'{n}="{percent_encode(v)}"' for n, v in sorted(params.items()))


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------


def ms(values: list[float]) -> str:
    return f"{min(values) * 1e3:.0f} / {statistics.median(values) * 1e3:.0f} ms"


def counts(sides: list[Side], field: str) -> str:
    return ",".join(str(v) for v in sorted({getattr(s, field) for s in sides}))


def mib(kib: int) -> float:
    return kib / 1024


def verdict(ok: bool) -> str:
    return "yes" if ok else "NO"


def first_difference(a: bytes, b: bytes) -> str:
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return f"first difference at byte {at} of {len(a)} / {len(b)}: " \
           f"{a[at:at + 60]!r} / {b[at:at + 60]!r}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", type=Path, required=True,
                        help="the flockscope executable (a Release build)")
    parser.add_argument("--runs", type=int, default=5, help="repetitions (default 5)")
    parser.add_argument("--delay", type=float, default=0.050,
                        help="simulated round trip in seconds, per request and per connection "
                             "set-up (default 0.050)")
    parser.add_argument("--accounts", type=int, default=12, help="accounts (default 12)")
    parser.add_argument("--curl", default="curl", help="the curl command (default curl)")
    parser.add_argument("--cc", default="cc", help="the C compiler for the launcher (default cc)")
    parser.add_argument("--openssl", default="openssl", help="openssl for the test certificates")
    parser.add_argument("--data", type=Path, default=REPO / "tests" / "data",
                        help="directory of the page_*.json statuses")
    args = parser.parse_args()
    binary = args.binary.resolve()
    if not binary.is_file():
        parser.error(f"--binary {binary} is not a file")
    for tool in (args.curl, args.cc):
        if shutil.which(tool) is None:
            parser.error(f"{tool} is not installed")
    if not 1 <= args.runs <= 1000:
        parser.error("--runs must be between 1 and 1000")
    if not 1 <= args.accounts <= 100:
        parser.error("--accounts must be between 1 and 100")
    if not 0 <= args.delay <= 5:
        parser.error("--delay must be between 0 and 5 seconds")
    harness.OPTIONS.binary = binary
    harness.OPTIONS.openssl = args.openssl
    harness.OPTIONS.data = args.data

    scenario = Scenario(args.accounts, args.delay)
    batch, sequential, curl, batch_json = [], [], [], []
    sequential_rss = []
    with tempfile.TemporaryDirectory(prefix="flockscope-bench-batch-") as directory:
        workdir = Path(directory)
        harness.write_config(workdir, harness.CREDENTIALS)
        launcher = Launcher(workdir, args.cc)
        subprocess.run(launcher.command(["true"]), check=True)
        floor_kib = launcher.max_rss_kib()

        # One warm-up of each, not counted; the batch's requests are the URLs curl asks for.
        targets = batch_side(binary, scenario, workdir, launcher).targets
        authorization = curl_authorization(targets[0])
        sequential_side(binary, scenario, workdir, launcher)
        curl_side(args.curl, scenario, targets, workdir, launcher, authorization)
        batch_side(binary, scenario, workdir, launcher, json_lines=True)

        def run_sequential():
            side, highest = sequential_side(binary, scenario, workdir, launcher)
            sequential.append(side)
            sequential_rss.append(highest)

        steps = [lambda: batch.append(batch_side(binary, scenario, workdir, launcher)),
                 run_sequential,
                 lambda: curl.append(curl_side(args.curl, scenario, targets, workdir, launcher,
                                               authorization)),
                 lambda: batch_json.append(batch_side(binary, scenario, workdir, launcher,
                                                      json_lines=True))]
        for i in range(args.runs):
            # Alternate the order so that no side always runs first.
            for step in (steps if i % 2 == 0 else steps[::-1]):
                step()

    for side in batch:
        if sorted(side.targets) != sorted(targets):
            raise BenchError("the batch asked for other URLs from one run to the next")

    reference = sequential[0].stdout
    outputs = [s.stdout for s in batch + sequential]
    identical = all(out == reference for out in outputs)

    curl_version = subprocess.run([args.curl, "--version"], capture_output=True,
                                  text=True).stdout.split("\n")[0]
    alpn = sorted({p or "none" for s in batch + sequential + curl + batch_json for p in s.alpn})
    n = len(scenario.accounts)
    t_batch = [s.seconds for s in batch]
    t_seq = [s.seconds for s in sequential]
    t_curl = [s.seconds for s in curl]
    t_json = [s.seconds for s in batch_json]
    med = statistics.median
    seq_ratio, seq_min_ratio = med(t_batch) / med(t_seq), min(t_batch) / min(t_seq)
    curl_ratio, curl_min_ratio = med(t_batch) / med(t_curl), min(t_batch) / min(t_curl)
    json_ratio, json_min_ratio = med(t_json) / med(t_batch), min(t_json) / min(t_batch)
    max_connections = max(s.connections for s in batch)
    max_handshakes = max(s.handshakes for s in batch)
    rss = [mib(s.rss_kib) for s in batch]
    rss_json = [mib(s.rss_kib) for s in batch_json]

    print(f"flockscope batch: {args.runs} runs, {n} accounts x {PAGES} pages of {PAGE_SIZE} "
          f"statuses ({len(scenario.accounts[0].statuses)} unique each), gzip answers "
          f"({scenario.wire_bytes / 1024:,.0f} KiB on the wire, "
          f"{scenario.decoded_bytes / 1024:,.0f} KiB JSON)")
    print(f"simulated round trip: {args.delay * 1e3:.0f} ms per request and per connection "
          f"set-up (CONNECT); fake TCP_NODELAY on")
    print(f"the fake offers ALPN http/1.1 only (negotiated: {', '.join(alpn)}): the batch runs "
          f"over HTTP/1.1, HTTP/2 multiplexing is not measured")
    print(f"binary: {binary}")
    print(f"reference: {curl_version}")
    print(f"host: {platform.node()} {platform.machine()}, {os.cpu_count()} CPUs, "
          f"Python {platform.python_version()}")
    print("times are min / median over the runs; ratios are of the medians (of the minima in "
          "brackets)")
    print()
    sides = (f"sequential {counts(sequential, 'connections')}, curl {counts(curl, 'connections')}"
             f", --json {counts(batch_json, 'connections')}")
    rows = [
        (f"a. wall time vs {n} sequential runs", ms(t_batch), "sequential " + ms(t_seq),
         f"{seq_ratio:.3f} ({seq_min_ratio:.3f})", f"<= {GOAL_SEQUENTIAL_RATIO}",
         verdict(seq_ratio <= GOAL_SEQUENTIAL_RATIO)),
        (f"a. wall time vs curl, {scenario.requests()} URLs", ms(t_batch), "curl " + ms(t_curl),
         f"{curl_ratio:.3f} ({curl_min_ratio:.3f})", "info", "-"),
        ("a. --json batch vs text batch", "--json " + ms(t_json), "text " + ms(t_batch),
         f"{json_ratio:.3f} ({json_min_ratio:.3f})", "info", "-"),
        ("b. TCP connections / run", counts(batch, "connections"), sides,
         str(max_connections), f"<= {GOAL_CONNECTIONS}",
         verdict(max_connections <= GOAL_CONNECTIONS)),
        ("b. TLS handshakes / run", counts(batch, "handshakes"),
         f"sequential {counts(sequential, 'handshakes')}, curl {counts(curl, 'handshakes')}, "
         f"--json {counts(batch_json, 'handshakes')}",
         str(max_handshakes), f"<= {GOAL_CONNECTIONS}",
         verdict(max_handshakes <= GOAL_CONNECTIONS)),
        ("b. requests per connection", " ".join(sorted({s.spread for s in batch})),
         f"sequential {' '.join(sorted({s.spread for s in sequential}))}, "
         f"curl {' '.join(sorted({s.spread for s in curl}))}",
         f"{max(s.used for s in batch)} used", "info", "-"),
        ("c. peak RSS of the batch",
         f"{min(rss):.1f} / {med(rss):.1f} / {max(rss):.1f} MiB",
         f"one-account run {max(mib(k) for k in sequential_rss):.1f}, "
         f"curl {med([mib(s.rss_kib) for s in curl]):.1f}, --json {max(rss_json):.1f} MiB",
         f"{max(rss):.1f} MiB", f"<= {GOAL_RSS_MIB:g} MiB", verdict(max(rss) <= GOAL_RSS_MIB)),
        (f"d. stdout vs {n} runs concatenated", f"{len(batch[0].stdout):,} bytes",
         f"{len(reference):,} bytes", "identical: " + ("yes" if identical else "no"),
         "identical", verdict(identical)),
    ]
    e2e.print_table(rows)
    print()
    print(f"(c: min / median / max; result is the max; the other sides: highest of the "
          f"one-account runs, curl's median, the --json batch's max; the launcher reports "
          f"{floor_kib / 1024:.1f} MiB for a program that does nothing)")
    print(f"(curl sends the {scenario.requests()} request targets of a batch run, in the "
          f"order the fake received them, with one fixed OAuth header: the fake answers "
          f"whatever the signature)")
    lanes = min(GOAL_CONNECTIONS, n)
    per_lane = max(PAGES, -(-scenario.requests() // lanes))
    print(f"(round-trip floors at {args.delay * 1e3:.0f} ms: batch over {lanes} connections "
          f"(1 + {per_lane}) x delay = {(1 + per_lane) * args.delay * 1e3:.0f} ms, "
          f"sequential {n} x (1 + {PAGES}) x delay = {n * (1 + PAGES) * args.delay * 1e3:.0f} ms, "
          f"curl (1 + {scenario.requests()}) x delay = "
          f"{(1 + scenario.requests()) * args.delay * 1e3:.0f} ms; a connection that carries "
          f"more requests than {per_lane} lengthens the batch by a round trip each)")
    if not identical:
        for out in outputs:
            if out != reference:
                print("(d: " + first_difference(out, reference) + ")")
                break
    missed = [row[0] for row in rows if row[-1] == "NO"]
    print("all goals met" if not missed else "goals missed: " + "; ".join(missed))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, e2e.BenchError) as error:
        print(f"batch.py: {error}", file=sys.stderr)
        sys.exit(1)
