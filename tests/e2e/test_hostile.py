"""The flockscope binary against hostile or broken peers.

Each row of the table is one session ("1", a screen name, "0") against the
fake service, in which one exchange goes wrong: an answer nested too deep,
too large, holding too many statuses, not JSON, with numbers or text the
program cannot hold, cut off,
stalled, compressed badly, or refused by the service. Either the first page
is the bad one, or a good page of 200 statuses comes first. Every run must
end normally (exit status 3 after the menu's "0"), show on standard output
the no-tweets line (or the report of the good first page), put exactly one
"error: ..." line on standard error, send no further request after the
failure, and end within the program's limits (bodies up to 4 MiB, at most
1000 statuses an answer, a stall of 30 s under 1 byte/s). The stalled answer
runs alongside the other cases; peers that stall the TLS set-up or send no
answer at all are met by the transport's own tests, with short limits.
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import json
import random
import re
import zlib
from typing import Callable, Optional

import harness
from fake_twitter import Reply
from harness import (MENU, QUIT, FlockscopeTestCase, aligned, canonical, expected_report,
                     fresh_statuses, no_tweets, page_body, run_flockscope, startup)

SCREEN_NAME = "hostile_e2e"
MIB = 1 << 20
BODY_LIMIT = 4 * MIB

# Wall-time bounds of one whole session, in seconds.
QUICK = 15.0            # every failure that needs no waiting
STALL_LIMIT = 30.0      # the program's stall time-out
STALL_MIN = STALL_LIMIT - 1.0
STALL_MAX = 45.0        # the limit plus libcurl's speed window and a margin

EMPTY_PAGE = Reply(body=b"[]")

DECODE = r"undecodable timeline \(HTTP status 200\): "
NOT_JSON = DECODE + r"not valid JSON: .+"
TOO_LARGE = re.escape("answer body larger than 4 MiB")
TOO_MANY = re.escape("answer holds more than 1000 statuses")
TOO_SLOW = re.escape("Timeout was reached: Operation too slow. "
                     "Less than 1 bytes/sec transferred the last 30 seconds")
CUT_GZIP = re.escape("compressed answer ends before its end of stream")
RESET = r"Failure when receiving data from the peer.*"


@dataclasses.dataclass
class Bodies:
    """The large answer bodies, made once for the whole module."""

    first_page: list          # 200 good statuses
    array_5mb: bytes          # a valid JSON array of statuses over 4 MiB
    bomb: bytes               # one valid JSON text of 70 MB that gzips to little
    broken_4mb: bytes         # 4 MB of statuses ending in a syntax error
    noise_4mb: bytes          # 4 MB of random bytes
    many_empty: bytes         # [{},{},...] just under 4 MiB: 1.4 million statuses


def make_bodies() -> Bodies:
    first = fresh_statuses(200, seed=31)
    records = page_body(fresh_statuses(200, seed=32))[1:-1]  # the array's members
    array_5mb = b"[" + b",".join([records] * (5_000_000 // len(records) + 1)) + b"]"
    bomb = b'[{"id":1,"text":"' + b"a" * 70_000_000 + b'"}]'
    broken = b"[" + b",".join([records] * (4_000_000 // len(records))) + b",]"
    noise = random.Random(50).randbytes(4_000_000)
    many_empty = b"[" + b",".join([b"{}"] * ((BODY_LIMIT - 2) // 3)) + b"]"
    for body in (array_5mb, bomb):
        assert len(body) > BODY_LIMIT
    for body in (broken, noise, many_empty):
        assert len(body) <= BODY_LIMIT
    return Bodies(first, array_5mb, bomb, broken, noise, many_empty)


@dataclasses.dataclass
class Case:
    label: str
    reply: Callable[[Bodies], Reply]   # the bad answer
    stderr: str                        # regex of the reason after "error: "
    bad_page: int = 1                  # 2: a good first page comes before it
    gzip: bool = False                 # the bad answer must go out gzip encoded
    wire_below: Optional[int] = None   # and its encoded body must be smaller than this
    min_seconds: float = 0.0
    max_seconds: float = QUICK


def deep(opening: bytes, leaf: bytes, closing: bytes, depth: int = 100_000) -> Reply:
    return Reply(body=opening * depth + leaf + closing * depth)


def corrupt_gzip_without_trailer(body: bytes) -> Reply:
    """`body` gzip encoded in stored (uncompressed) blocks, one letter of it
    changed and the 8-byte trailer (CRC-32 and length) cut off: the stream
    inflates to valid JSON, and only the missing trailer shows that it is
    neither complete nor checked. libcurl's own decoder takes it as complete."""
    packer = zlib.compressobj(0, zlib.DEFLATED, 31)
    stream = bytearray(packer.compress(body) + packer.flush())
    at = stream.index(b'"', stream.index(b'"text":') + len(b'"text":')) + 1
    stream[at] = ord("Q") if stream[at] != ord("Q") else ord("R")
    stream = bytes(stream[:-8])
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            b"Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(stream))
    return Reply(raw=head + stream)


def small_statuses(count: int) -> Reply:
    return Reply(body=json.dumps([{"id": 10**18 - k, "text": "x"} for k in range(count)]).encode())


def status_array(member_text: bytes) -> Reply:
    return Reply(body=b'[{"created_at":"Mon Jun 03 10:00:00 +0000 2024",' + member_text + b'}]')


CASES = [
    # Nesting and size
    Case("100,000 unclosed '['", lambda b: deep(b"[", b"", b""), NOT_JSON),
    Case("100,000 nested arrays, closed", lambda b: deep(b"[", b"", b"]"), NOT_JSON),
    Case("100,000 nested objects, closed", lambda b: deep(b'{"a":', b"1", b"}"), NOT_JSON),
    Case("4 MB of statuses ending in ',]'", lambda b: Reply(body=b.broken_4mb), NOT_JSON),
    Case("4 MB of random bytes", lambda b: Reply(body=b.noise_4mb), NOT_JSON),
    Case("5 MB JSON array with Content-Length", lambda b: Reply(body=b.array_5mb), TOO_LARGE),
    Case("5 MB JSON array, chunked", lambda b: Reply(body=b.array_5mb, chunked=True),
         TOO_LARGE),
    Case("gzip bomb: small gzip that inflates to 70 MB",
         lambda b: Reply(body=b.bomb, gzip=True), TOO_LARGE, gzip=True, wire_below=MIB),
    Case("1001 statuses", lambda b: small_statuses(1001), TOO_MANY),
    Case("1.4 million empty statuses, gzipped to 4 KB",
         lambda b: Reply(body=b.many_empty, gzip=True), TOO_MANY, gzip=True,
         wire_below=64 * 1024),
    # Values the records cannot hold
    Case("id 2^63", lambda b: status_array(b'"id":9223372036854775808,"text":"x"'),
         DECODE + re.escape('status 0: member "id" has the wrong type')),
    Case("id 2^64", lambda b: status_array(b'"id":18446744073709551616,"text":"x"'),
         DECODE + ".+"),
    Case("id -2^63-1", lambda b: status_array(b'"id":-9223372036854775809,"text":"x"'),
         DECODE + ".+"),
    Case("byte 0xff in a string", lambda b: status_array(b'"id":1,"text":"a\xffb"'),
         NOT_JSON),
    Case("overlong UTF-8 in a string", lambda b: status_array(b'"id":1,"text":"a\xc0\xafb"'),
         NOT_JSON),
    Case("UTF-8 encoded surrogate in a string",
         lambda b: status_array(b'"id":1,"text":"a\xed\xa0\x80b"'), NOT_JSON),
    Case("UTF-8 sequence cut at the string's end",
         lambda b: status_array(b'"id":1,"text":"a\xe2\x82"'), NOT_JSON),
    # Broken transfers
    Case("connection reset mid-body",
         lambda b: Reply(body=page_body(b.first_page), reset_after=4000), RESET),
    Case("gzip stream cut 1000 bytes short",
         lambda b: Reply(body=page_body(b.first_page), gzip=True, truncate_gzip=1000),
         CUT_GZIP, gzip=True),
    Case("gzip stream without its 8-byte trailer",
         lambda b: Reply(body=page_body(b.first_page), gzip=True, truncate_gzip=8),
         CUT_GZIP, gzip=True),
    Case("gzip stream with a changed letter and without its trailer",
         lambda b: corrupt_gzip_without_trailer(page_body(b.first_page)), CUT_GZIP),
    Case("body stalls after 1000 bytes",
         lambda b: Reply(body=page_body(b.first_page), stall_after=1000, stall_seconds=600),
         TOO_SLOW, min_seconds=STALL_MIN, max_seconds=STALL_MAX),
    # The service refuses
    Case("429 rate limit",
         lambda b: Reply.json({"errors": [{"code": 88, "message": "Rate limit exceeded"}]},
                              status=429),
         re.escape("twitter: 88 Rate limit exceeded")),
    # A good first page, then a bad second one
    Case("second page: 429 rate limit",
         lambda b: Reply.json({"errors": [{"code": 88, "message": "Rate limit exceeded"}]},
                              status=429),
         re.escape("twitter: 88 Rate limit exceeded"), bad_page=2),
    Case("second page: connection reset mid-body",
         lambda b: Reply(body=page_body(b.first_page), reset_after=4000), RESET, bad_page=2),
    Case("second page: gzip bomb", lambda b: Reply(body=b.bomb, gzip=True), TOO_LARGE,
         bad_page=2, gzip=True, wire_below=MIB),
    Case("second page: 100,000 nested arrays", lambda b: deep(b"[", b"", b"]"), NOT_JSON,
         bad_page=2),
    Case("second page: 1001 statuses", lambda b: small_statuses(1001), TOO_MANY, bad_page=2),
    Case("second page: id 2^63",
         lambda b: status_array(b'"id":9223372036854775808,"text":"x"'),
         DECODE + re.escape('status 0: member "id" has the wrong type'), bad_page=2),
]


class HostilePeerTest(FlockscopeTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bodies = make_bodies()
        harness.certificates()  # made once, before sessions run side by side

    def expected_stdout(self, case: Case) -> tuple[list, str]:
        if case.bad_page == 1:
            text = startup() + MENU + no_tweets(SCREEN_NAME) + MENU + QUIT
            return [text], text
        blocks = [startup() + MENU, *expected_report(SCREEN_NAME, self.bodies.first_page),
                  MENU + QUIT]
        return blocks, canonical(blocks)

    def run_case(self, case: Case) -> tuple[harness.Run, list, list]:
        """One session against the fake: the run, the requests and the
        connections the fake saw."""
        bad = case.reply(self.bodies)
        first = Reply(body=page_body(self.bodies.first_page))
        # A program that wrongly took the bad answer meets an empty page
        # next, which ends the collection without an error line.
        replies = [first] * (case.bad_page - 1) + [bad, EMPTY_PAGE]
        with harness.fake_twitter(replies) as fake:
            run = run_flockscope(fake, f"1\n{SCREEN_NAME}\n0\n")
            return run, list(fake.requests), list(fake.connections)

    def test_each_failed_exchange_gives_one_error_line_and_the_menu(self):
        self.assertEqual(len({case.label for case in CASES}), len(CASES))
        # The cases that wait for a limit run alongside the quick ones.
        slow = [case for case in CASES if case.min_seconds > 0]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(slow))) as pool:
            waiting = {case.label: pool.submit(self.run_case, case) for case in slow}
            for case in CASES:
                outcome = (waiting[case.label].result() if case.label in waiting
                           else self.run_case(case))
                with self.subTest(case.label):
                    self.check_case(case, *outcome)

    def check_case(self, case: Case, run: harness.Run, requests: list, connections: list):
        seen = (f"stderr {run.stderr[:2000]!r}, {len(requests)} request(s), "
                f"stdout ends {run.stdout[-120:]!r}")
        self.assertEqual(run.status, 3, seen)
        self.assertNotRegex(run.stderr, r"Sanitizer|runtime error|valgrind")
        self.assertTrue(run.stderr.startswith("error: "), seen)
        self.assertEqual(run.stderr.count("\n"), 1, seen)
        self.assertRegex(run.stderr, r"\Aerror: " + case.stderr + r"\n\Z")

        blocks, expected = self.expected_stdout(case)
        self.assertTrue(run.stdout.endswith(MENU + QUIT), run.stdout[-200:])
        self.assertEqual(aligned(blocks, run.stdout), expected)
        if case.bad_page == 2:
            self.assertIn("\nTotal of 200 tweets analyzed\n", run.stdout)

        self.assertEqual(len(requests), case.bad_page, "no request after the failed one")
        self.assertEqual(len(connections), 1, "one connection, no retry")
        self.assertTrue(all(r.connection == 1 and r.oauth.valid for r in requests))
        if case.bad_page == 2:
            self.assertIn(f"max_id={self.bodies.first_page[-1]['id']}&", requests[1].query)
        if case.gzip:
            self.assertTrue(requests[-1].answered_gzip)
        if case.wire_below is not None:
            self.assertLess(requests[-1].body_bytes, case.wire_below)

        self.assertGreaterEqual(run.elapsed, case.min_seconds)
        self.assertLess(run.elapsed, case.max_seconds)
        self.assertNoSecretText(run, requests)
        print(f"\n  {case.label}: {run.elapsed:.2f} s, {run.stderr.strip()}", end="", flush=True)


if __name__ == "__main__":
    harness.main()
