#!/usr/bin/env python3
"""End-to-end figures of the flockscope binary against the fake Twitter
service of tests/e2e, everything on 127.0.0.1.

Every request is answered after an artificial service delay (50 ms by
default) with one of three realistic timeline pages of 200 statuses, gzip
encoded when the client accepts it. Side by side, repeated --runs times:

  a. wall time of a whole session ("1", a screen name, "0") against the
     curl command line fetching the same three URLs in one invocation over
     one connection through the same proxy (--compressed, --cacert);
  b. TCP connections and TLS handshakes per session, from the fake's records;
  c. body bytes on the wire (gzip) against the decoded JSON bytes;
  d. start-up time to the first "option to select: " against a tiny C
     program, compiled here with cc, that initialises libcurl, prints the
     same prompt and waits for its input;
  e. peak resident set size of the session (wait4's ru_maxrss).

It builds nothing of the project: --binary names a Release build of
flockscope. Standard library only, plus the curl and cc commands.

Two details of the measurement. Linux keeps, across exec, the peak RSS of
the image a child was forked from, so a child of this (large) Python
process would report Python's own peak: the sessions are therefore started
through a tiny C launcher, compiled here too, that forks, execs and reports
wait4's ru_maxrss of its child. And the fake sets TCP_NODELAY (unless
--nagle), so that its answers do not wait ~40 ms for the client's delayed
ACK, an artefact of the fake that would add the same time to both sides.
"""

from __future__ import annotations

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness  # noqa: E402  (the end-to-end tests' helpers, imported by path)
from fake_twitter import Reply, hmac_sha1_signature, percent_encode, \
    signature_base_string  # noqa: E402

SCREEN_NAME = "bench_e2e"
API_BASE = "https://api.twitter.com/1.1/statuses/user_timeline.json"
PROMPT = b"option to select: "

GOAL_SESSION_RATIO = 1.05
GOAL_CONNECTIONS = 1
GOAL_WIRE_RATIO = 0.25
GOAL_STARTUP_RATIO = 1.2
GOAL_RSS_MIB = 20.0

PROBE_SOURCE = r"""
#include <curl/curl.h>
#include <stdio.h>

int main(void) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL *handle = curl_easy_init();
  if (handle == NULL) return 1;
  fputs("option to select: ", stdout);
  fflush(stdout);
  while (getchar() != EOF) {
  }
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  return 0;
}
"""


LAUNCHER_SOURCE = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* launcher RESULT_FILE COMMAND [ARG...]: runs COMMAND, writes its peak RSS
   in KiB to RESULT_FILE and exits with its exit status. */
int main(int argc, char **argv) {
  if (argc < 3) return 125;
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 126;
  FILE *out = fopen(argv[1], "w");
  if (out == NULL) return 126;
  fprintf(out, "%ld\n", usage.ru_maxrss);
  fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
"""


class BenchError(Exception):
    pass


# ---------------------------------------------------------------------------
# Scenario
# ---------------------------------------------------------------------------


class Scenario:
    """Three pages of 200 statuses as the service sends them for max_id
    paging, and the URLs the program asks for them with."""

    def __init__(self, delay: float):
        self.delay = delay
        self.statuses = harness.fresh_statuses(3 * 200 - 2, seed=4242)
        self.pages = harness.seam_pages(self.statuses, 3)
        self.bodies = [harness.page_body(page) for page in self.pages]
        queries = [f"count=200&screen_name={SCREEN_NAME}"]
        for page in self.pages[:2]:
            queries.append(f"count=200&max_id={page[-1]['id']}&screen_name={SCREEN_NAME}")
        self.queries = queries
        self.urls = [API_BASE + "?" + query for query in queries]

    def replies(self) -> list[Reply]:
        return [Reply(body=body, gzip=True, delay=self.delay) for body in self.bodies]

    def decoded_bytes(self) -> int:
        return sum(len(body) for body in self.bodies)

    def authorization(self) -> str:
        """A signed OAuth 1.0a header for the first URL (curl sends one
        header value for all three)."""
        c = harness.CREDENTIALS
        params = {"oauth_consumer_key": c.consumer_key, "oauth_nonce": "b" * 43 + "=",
                  "oauth_signature_method": "HMAC-SHA1", "oauth_timestamp": str(int(time.time())),
                  "oauth_token": c.token, "oauth_version": "1.0"}
        signed = urllib.parse.parse_qsl(self.queries[0]) + list(params.items())
        base = signature_base_string("GET", API_BASE, signed)
        params["oauth_signature"] = hmac_sha1_signature(base, c.consumer_secret, c.token_secret)
        return "OAuth " + ", ".join(f'{n}="{percent_encode(v)}"' for n, v in sorted(params.items()))


# ---------------------------------------------------------------------------
# Running things
# ---------------------------------------------------------------------------


def reap(process: subprocess.Popen) -> int:
    _, status, _ = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode


class Tools:
    """The programs compiled for the run, and the fake's settings."""

    def __init__(self, directory: Path, cc: str, nodelay: bool):
        self.probe = compile_c(cc, directory, "prompt_probe", PROBE_SOURCE, ["-lcurl"])
        self.launcher = compile_c(cc, directory, "rusage_launcher", LAUNCHER_SOURCE, [])
        self.rss_file = directory / "maxrss"
        self.fake_options = {"nodelay": nodelay}

    def launched(self, command: list[str]) -> list[str]:
        return [str(self.launcher), str(self.rss_file), *command]

    def max_rss_kib(self) -> int:
        return int(self.rss_file.read_text())


class Session:
    def __init__(self, seconds: float, max_rss_kib: int, connections: int, handshakes: int,
                 wire_bytes: int, requests: int):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.connections = connections
        self.handshakes = handshakes
        self.wire_bytes = wire_bytes
        self.requests = requests


def check_fake(fake, scenario: Scenario, who: str) -> None:
    queries = [r.query for r in fake.requests]
    if queries != scenario.queries:
        raise BenchError(f"{who} asked for {queries}, not {scenario.queries}")
    if not all(r.answered_gzip for r in fake.requests):
        raise BenchError(f"{who}: not every answer went out gzip encoded")
    if fake.failures:
        raise BenchError(f"{who}: the fake reports {fake.failures}")


def flockscope_session(binary: Path, scenario: Scenario, workdir: Path, tools: Tools) -> Session:
    with harness.fake_twitter(scenario.replies(), **tools.fake_options) as fake, \
            tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        env = harness.program_environment(fake)
        started = time.perf_counter()
        process = subprocess.Popen(tools.launched([str(binary)]), cwd=workdir, env=env,
                                   stdin=subprocess.PIPE, stdout=out, stderr=err)
        process.stdin.write(f"1\n{SCREEN_NAME}\n0\n".encode())
        process.stdin.close()
        status = reap(process)
        seconds = time.perf_counter() - started
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
        total = f"Total of {len(scenario.statuses)} tweets analyzed\n".encode()
        if status != 3 or stderr or total not in stdout:
            raise BenchError(f"flockscope session failed: status {status}, stderr {stderr[:500]!r}")
        check_fake(fake, scenario, "flockscope")
        return Session(seconds, tools.max_rss_kib(), len(fake.connections), fake.handshakes(),
                       sum(r.body_bytes for r in fake.requests), len(fake.requests))


def curl_session(curl: str, scenario: Scenario, workdir: Path, tools: Tools,
                 cacert: Path | None = None) -> Session:
    """cacert: the CA file curl trusts; the test CA alone when None."""
    with harness.fake_twitter(scenario.replies(), **tools.fake_options) as fake:
        env = harness.program_environment(fake)
        cacert = cacert or harness.certificates().ca_file
        command = [curl, "--silent", "--show-error", "--fail", "--compressed",
                   "--proxy", fake.proxy_url, "--cacert", str(cacert),
                   "--header", "Authorization: " + scenario.authorization()]
        for url in scenario.urls:
            command += ["--output", os.devnull, url]
        started = time.perf_counter()
        process = subprocess.Popen(tools.launched(command), cwd=workdir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        stderr = process.stderr.read()
        status = reap(process)
        seconds = time.perf_counter() - started
        if status != 0:
            raise BenchError(f"curl failed: status {status}, {stderr[:500]!r}")
        check_fake(fake, scenario, "curl")
        return Session(seconds, tools.max_rss_kib(), len(fake.connections), fake.handshakes(),
                       sum(r.body_bytes for r in fake.requests), len(fake.requests))


def time_to_prompt(command: list[str], workdir: Path, env: dict) -> float:
    """Seconds from the spawn until PROMPT has been read from standard
    output; then standard input is closed and the process reaped."""
    started = time.perf_counter()
    process = subprocess.Popen(command, cwd=workdir, env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    try:
        while PROMPT not in seen:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                raise BenchError(f"{command[0]} ended before its prompt: {seen[-200:]!r}")
            seen += chunk
        seconds = time.perf_counter() - started
    finally:
        process.stdin.close()
        process.stdout.close()
        reap(process)
    return seconds


def compile_c(cc: str, directory: Path, name: str, text: str, libraries: list[str]) -> Path:
    source, binary = directory / f"{name}.c", directory / name
    source.write_text(text)
    done = subprocess.run([cc, "-O2", "-o", str(binary), str(source), *libraries],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise BenchError(f"cannot compile {name} with {cc}: {done.stderr}")
    return binary


def system_bundle_with_test_ca(directory: Path) -> Path | None:
    """libcurl's default CA bundle with the test CA appended, for curl's
    --cacert: what a curl user who trusts the system bundle and the test CA
    pays for parsing the bundle (flockscope reads the system store as a
    certificate directory, lazily). None when curl-config does not name an
    existing bundle."""
    try:
        named = subprocess.run(["curl-config", "--ca"], capture_output=True, text=True).stdout
    except OSError:
        return None
    bundle = Path(named.strip())
    if not named.strip() or not bundle.is_file():
        return None
    combined = directory / "system-bundle-and-test-ca.pem"
    combined.write_bytes(bundle.read_bytes() + b"\n" + harness.certificates().ca_file.read_bytes())
    return combined


def launcher_floor_kib(tools: Tools) -> int:
    """The peak RSS the launcher reports for a program that does nothing."""
    subprocess.run(tools.launched(["true"]), check=True)
    return tools.max_rss_kib()


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------


def ms(values: list[float]) -> str:
    return f"{min(values) * 1e3:.1f} / {statistics.median(values) * 1e3:.1f} ms"


def verdict(ok: bool) -> str:
    return "yes" if ok else "NO"


def print_table(rows: list[tuple]) -> None:
    header = ("measure", "flockscope", "reference", "result", "goal", "met")
    widths = [max(len(str(row[i])) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, None, *rows]:
        if row is None:
            print("  ".join("-" * w for w in widths))
        else:
            print("  ".join(str(cell).ljust(w) for cell, w in zip(row, widths)).rstrip())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", type=Path, required=True,
                        help="the flockscope executable (a Release build)")
    parser.add_argument("--runs", type=int, default=10, help="repetitions (default 10)")
    parser.add_argument("--delay", type=float, default=0.050,
                        help="service delay per request in seconds (default 0.050)")
    parser.add_argument("--curl", default="curl", help="the curl command (default curl)")
    parser.add_argument("--cc", default="cc", help="the C compiler for the probe (default cc)")
    parser.add_argument("--openssl", default="openssl", help="openssl for the test certificates")
    parser.add_argument("--data", type=Path, default=REPO / "tests" / "data",
                        help="directory of the page_*.json statuses")
    parser.add_argument("--nagle", action="store_true",
                        help="leave Nagle's algorithm on in the fake, as the tests run it")
    args = parser.parse_args()
    binary = args.binary.resolve()
    if not binary.is_file():
        parser.error(f"--binary {binary} is not a file")
    for tool in (args.curl, args.cc):
        if shutil.which(tool) is None:
            parser.error(f"{tool} is not installed")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    harness.OPTIONS.binary = binary
    harness.OPTIONS.openssl = args.openssl
    harness.OPTIONS.data = args.data

    scenario = Scenario(args.delay)
    with tempfile.TemporaryDirectory(prefix="flockscope-bench-") as directory:
        workdir = Path(directory)
        harness.write_config(workdir, harness.CREDENTIALS)
        tools = Tools(workdir, args.cc, nodelay=not args.nagle)
        probe = tools.probe
        floor_kib = launcher_floor_kib(tools)
        idle = harness.fake_twitter().start()   # no request goes out before the prompt
        prompt_env = harness.program_environment(idle)
        # One warm-up of each, not counted: page cache, dynamic loader.
        flockscope_session(binary, scenario, workdir, tools)
        curl_session(args.curl, scenario, workdir, tools)
        time_to_prompt([str(binary)], workdir, prompt_env)
        time_to_prompt([str(probe)], workdir, prompt_env)

        bundle = system_bundle_with_test_ca(workdir)
        ours, theirs, theirs_bundle, ours_start, probe_start = [], [], [], [], []
        for i in range(args.runs):
            # Alternate the order so that neither side always runs first.
            pair = [lambda: ours.append(flockscope_session(binary, scenario, workdir, tools)),
                    lambda: theirs.append(curl_session(args.curl, scenario, workdir, tools))]
            if bundle is not None:
                pair.append(lambda: theirs_bundle.append(
                    curl_session(args.curl, scenario, workdir, tools, cacert=bundle)))
            for step in (pair if i % 2 == 0 else pair[::-1]):
                step()
            starts = [lambda: ours_start.append(time_to_prompt([str(binary)], workdir,
                                                               prompt_env)),
                      lambda: probe_start.append(time_to_prompt([str(probe)], workdir,
                                                                prompt_env))]
            for step in (starts if i % 2 == 0 else starts[::-1]):
                step()
        idle.close()
        if idle.connections:
            raise BenchError("a program connected before its first prompt")

    curl_version = subprocess.run([args.curl, "--version"], capture_output=True,
                                  text=True).stdout.split("\n")[0]
    session_ours = [s.seconds for s in ours]
    session_curl = [s.seconds for s in theirs]
    session_ratio = statistics.median(session_ours) / statistics.median(session_curl)
    session_min_ratio = min(session_ours) / min(session_curl)
    connections = sorted({s.connections for s in ours})
    handshakes = sorted({s.handshakes for s in ours})
    wire = ours[0].wire_bytes
    decoded = scenario.decoded_bytes()
    wire_ratio = wire / decoded
    start_ratio = statistics.median(ours_start) / statistics.median(probe_start)
    start_min_ratio = min(ours_start) / min(probe_start)
    rss = [s.max_rss_kib / 1024 for s in ours]
    rss_curl = [s.max_rss_kib / 1024 for s in theirs]

    print(f"flockscope end-to-end: {args.runs} runs, {args.delay * 1e3:.0f} ms service delay per "
          f"request, 3 pages of 200 statuses ({len(scenario.statuses)} unique), gzip answers")
    print(f"binary: {binary}")
    print(f"reference: {curl_version}; prompt probe: {args.cc} -O2 -lcurl")
    print(f"host: {platform.node()} {platform.machine()}, {os.cpu_count()} CPUs, "
          f"Python {platform.python_version()}; fake TCP_NODELAY {'off' if args.nagle else 'on'}")
    print("times are min / median over the runs; ratios are of the medians (of the minima in "
          "brackets)")
    print()
    rows = [
        ("a. session wall time", ms(session_ours), "curl " + ms(session_curl),
         f"{session_ratio:.3f} ({session_min_ratio:.3f})", f"<= {GOAL_SESSION_RATIO}",
         verdict(session_ratio <= GOAL_SESSION_RATIO)),
        ("b. TCP connections / session", ",".join(map(str, connections)),
         "curl " + ",".join(map(str, sorted({s.connections for s in theirs}))),
         str(max(connections)), f"{GOAL_CONNECTIONS}",
         verdict(connections == [GOAL_CONNECTIONS])),
        ("b. TLS handshakes / session", ",".join(map(str, handshakes)),
         "curl " + ",".join(map(str, sorted({s.handshakes for s in theirs}))),
         str(max(handshakes)), f"{GOAL_CONNECTIONS}",
         verdict(handshakes == [GOAL_CONNECTIONS])),
        ("c. wire / decoded body bytes", f"{wire:,} / {decoded:,}",
         f"curl {theirs[0].wire_bytes:,}", f"{wire_ratio:.3f}", f"<= {GOAL_WIRE_RATIO}",
         verdict(wire_ratio <= GOAL_WIRE_RATIO)),
        ("d. start-up to first prompt", ms(ours_start), "C+libcurl " + ms(probe_start),
         f"{start_ratio:.3f} ({start_min_ratio:.3f})", f"<= {GOAL_STARTUP_RATIO}",
         verdict(start_ratio <= GOAL_STARTUP_RATIO)),
        ("e. peak RSS of the session",
         f"{min(rss):.1f} / {statistics.median(rss):.1f} / {max(rss):.1f} MiB",
         f"curl {statistics.median(rss_curl):.1f} MiB", f"{max(rss):.1f} MiB",
         f"<= {GOAL_RSS_MIB:g} MiB", verdict(max(rss) <= GOAL_RSS_MIB)),
    ]
    if theirs_bundle:
        bundle_times = [s.seconds for s in theirs_bundle]
        bundle_ratio = statistics.median(session_ours) / statistics.median(bundle_times)
        rows.insert(1, ("a'. same, curl with system CAs", ms(session_ours),
                        "curl " + ms(bundle_times),
                        f"{bundle_ratio:.3f} ({min(session_ours) / min(bundle_times):.3f})",
                        "info", "-"))
    print_table(rows)
    print()
    print(f"(e: min / median / max; result is the max; the launcher reports "
          f"{floor_kib / 1024:.1f} MiB for a program that does nothing)")
    if theirs_bundle:
        print("(a': curl's --cacert is libcurl's default CA bundle plus the test CA, parsed "
              "whole; no goal)")
    missed = [row[0] for row in rows if row[-1] == "NO"]
    print("all goals met" if not missed else "goals missed: " + "; ".join(missed))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        print(f"e2e.py: {error}", file=sys.stderr)
        sys.exit(1)
