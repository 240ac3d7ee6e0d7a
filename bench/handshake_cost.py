#!/usr/bin/env python3
"""The CPU cost of one short session (one request, TLS set-up included) of
one or more flockscope binaries against the fake Twitter service of
tests/e2e (everything on 127.0.0.1).

Usage (Release builds; give the binaries to compare, "before" first):

    python3 bench/handshake_cost.py --binary old/flockscope --binary build/flockscope

The session is "1", a screen name, "0" on standard input; the fake answers
its one request with an empty page. By default (--trust dir) the test CA is
installed in a temporary hashed directory (<subject hash>.0) that
SSL_CERT_DIR names, and SSL_CERT_FILE is unset, as on a system whose store
is its certificate directory; --trust file passes the test CA through
SSL_CERT_FILE instead, as the end-to-end tests do.

For each binary it prints:
  - instructions: total Ir of one session under valgrind --tool=callgrind
    (repeatable from run to run), and the inclusive Ir of the OpenSSL
    functions that parse a whole bundle file (0 when absent from the
    profile);
  - CPU time: user + system time of the session without valgrind, from the
    resource usage of the waited-for child, min / median of --runs runs.

Needs Python 3 (standard library), openssl, valgrind and callgrind_annotate.
Exits 1 when a session did not end as expected (exit status 3, the
"no tweets" transcript, one request answered, nothing on stderr).
"""

from __future__ import annotations

import argparse
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import harness  # noqa: E402  (the end-to-end tests' helpers, imported by path)
from fake_twitter import Reply  # noqa: E402

SESSION_INPUT = b"1\njack\n0\n"
# Inclusive Ir shown for these functions: the parse of a bundle file.
BUNDLE_FUNCTIONS = ["SSL_CTX_set_default_verify_paths", "X509_STORE_set_default_paths_ex",
                    "X509_load_cert_crl_file_ex", "PEM_X509_INFO_read_bio_ex",
                    "PEM_read_bio_ex"]


def environment(fake, trust: str, cert_dir: Path) -> dict:
    env = harness.program_environment(fake)
    if trust == "dir":
        del env["SSL_CERT_FILE"]
        env["SSL_CERT_DIR"] = str(cert_dir)
    return env


def session(binary: Path, env: dict, workdir: Path, wrapper=()) -> tuple[float, str]:
    """Runs one session; returns its CPU seconds (user + system, wrapper
    included) and a description of what went wrong, empty when nothing did."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run([*wrapper, str(binary)], input=SESSION_INPUT, capture_output=True,
                          cwd=workdir, env=env, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    problem = ""
    expected = harness.startup() + harness.MENU + harness.no_tweets("jack") + harness.MENU \
        + harness.QUIT
    if done.returncode != 3 or done.stderr or harness.decode(done.stdout) != expected:
        problem = (f"exit status {done.returncode}, stdout ending "
                   f"{done.stdout[-200:]!r}, stderr {done.stderr[-300:]!r}")
    return cpu, problem


def callgrind(binary: Path, trust: str, cert_dir: Path, workdir: Path) -> tuple[int, dict, str]:
    out = workdir / "callgrind.out"
    with harness.fake_twitter([Reply(body=b"[]")]) as fake:
        _, problem = session(binary, environment(fake, trust, cert_dir), workdir,
                             ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                              f"--log-file={workdir / 'valgrind.log'}"])
        if not problem and len(fake.requests) != 1:
            problem = f"{len(fake.requests)} requests"
    text = out.read_text(errors="replace")
    total = int(re.search(r"^(?:summary|totals): (\d+)", text, re.M)[1])
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                str(out)], capture_output=True, text=True, check=True).stdout
    functions = {}
    for name in BUNDLE_FUNCTIONS:
        match = re.search(r"^\s*([\d,]+)\s.*?:" + re.escape(name) + r"\s", annotated, re.M)
        functions[name] = int(match[1].replace(",", "")) if match else 0
    out.unlink()
    return total, functions, problem


def cpu_times(binary: Path, trust: str, cert_dir: Path, workdir: Path,
              runs: int) -> tuple[list[float], str]:
    times = []
    for _ in range(runs):
        with harness.fake_twitter([Reply(body=b"[]")]) as fake:
            cpu, problem = session(binary, environment(fake, trust, cert_dir), workdir)
            if not problem and len(fake.requests) != 1:
                problem = f"{len(fake.requests)} requests"
        if problem:
            return times, problem
        times.append(cpu)
    return times, ""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", type=Path, action="append", required=True,
                        help="a flockscope executable; give several to compare")
    parser.add_argument("--trust", choices=["dir", "file"], default="dir")
    parser.add_argument("--runs", type=int, default=20, help="sessions timed per binary")
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    harness.OPTIONS.openssl = args.openssl
    for tool in ("valgrind", "callgrind_annotate"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found")

    failed = False
    with tempfile.TemporaryDirectory(prefix="flockscope-bench-tls-") as scratch:
        workdir, cert_dir = Path(scratch) / "run", Path(scratch) / "certs"
        workdir.mkdir()
        cert_dir.mkdir()
        harness.write_config(workdir, harness.CREDENTIALS)
        ca_file = harness.certificates().ca_file
        subject_hash = subprocess.run([args.openssl, "x509", "-subject_hash", "-noout", "-in",
                                       str(ca_file)], capture_output=True, text=True,
                                      check=True).stdout.strip()
        shutil.copyfile(ca_file, cert_dir / f"{subject_hash}.0")
        print(f"trust: {args.trust}" + (f" (SSL_CERT_DIR={cert_dir}, SSL_CERT_FILE unset)"
                                         if args.trust == "dir" else " (SSL_CERT_FILE)"))
        for binary in args.binary:
            binary = binary.resolve()
            total, functions, problem = callgrind(binary, args.trust, cert_dir, workdir)
            times, timing_problem = cpu_times(binary, args.trust, cert_dir, workdir, args.runs)
            print(f"\n{binary}")
            if problem or timing_problem:
                failed = True
                print(f"  session failed: {problem or timing_problem}")
            print(f"  instructions (callgrind Ir): {total:,}")
            for name, ir in functions.items():
                print(f"    {name}: {ir:,} ({100.0 * ir / total:.1f} %)")
            if times:
                print(f"  CPU time (user + system), {len(times)} runs: "
                      f"min {1000 * min(times):.1f} ms, "
                      f"median {1000 * statistics.median(times):.1f} ms")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
