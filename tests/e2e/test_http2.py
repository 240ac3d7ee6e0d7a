"""Batches against a service that offers HTTP/2 and ends connections, limits
streams or refuses large header blocks: every account's output is byte for
byte that of the same batch against the HTTP/1.1 service, each account's
pages asked once each, in order. libcurl 7.88.1 loses exchanges run side by
side over HTTP/2 when a server does any of these, so a batch asks for
HTTP/1.1 alone; the menu, one request at a time, still speaks HTTP/2.

The HTTP/2 service (fake_twitter_h2) hands a request to the scenario only
when it processes it; a stream it refuses, or one past its GOAWAY, never
counts, so the program must send such a request again (signed afresh) for
the account to be complete."""

from __future__ import annotations

import json

import harness
from fake_twitter import Reply
from fake_twitter_h2 import CUT, OVER_LIMIT, FakeTwitterH2
from harness import FlockscopeTestCase, fresh_statuses, page_body, route_by_screen_name, seam_pages

# A name of 131,000 bytes: its request's header block is far above the
# 64 KiB a server takes, yet it still fits in one command-line argument.
LONG_NAME = "l" * 131_000


def scripts_for(names):
    """Answers by account, in turn: one page of 7 then an empty page (most
    accounts), three full pages of 200 (every 25th), no tweets (every 9th),
    a page then a 500 (every 31st)."""
    scripts = {}
    for i, name in enumerate(names):
        statuses = fresh_statuses(600 if i % 25 == 3 else 7, seed=5000 + i,
                                  newest_id=1_398_765_432_109_876_543 - i * 10_000_000_000)
        if i % 25 == 3:
            scripts[name] = [Reply(body=page_body(p), gzip=True) for p in seam_pages(statuses, 3)]
        elif i % 9 == 4:
            scripts[name] = [Reply(body=b"[]")]
        elif i % 31 == 7:
            scripts[name] = [Reply(body=page_body(statuses)),
                             Reply(status=500, body=b"<html>down</html>")]
        else:
            scripts[name] = [Reply(body=page_body(statuses), gzip=i % 2 == 0),
                             Reply(body=b"[]")]
    return scripts


def by_account(requests) -> dict:
    """The queries processed for each account, in the order they came."""
    queries: dict = {}
    for request in requests:
        queries.setdefault(request.params().get("screen_name"), []).append(request.query)
    return queries


def nonce(request) -> str:
    return request.oauth.params.get("oauth_nonce", "")


class Http2BatchTest(FlockscopeTestCase):
    _reference: dict = {}

    def reference(self, names, *options):
        """The batch against the HTTP/1.1 service: (run, queries by account)."""
        key = (tuple(names), options)
        if key not in self._reference:
            with harness.fake_twitter(route_by_screen_name(scripts_for(names))) as fake:
                run = harness.run_names(fake, names, *options)
            self._reference[key] = (run, by_account(fake.requests))
        return self._reference[key]

    def run_h2(self, names, *options, **knobs):
        """The batch against the HTTP/2 service with `knobs`: (run, fake)."""
        fake = FakeTwitterH2(harness.certificates(), harness.CREDENTIALS,
                             route_by_screen_name(scripts_for(names)), nodelay=True, **knobs)
        with fake:
            run = harness.run_names(fake, names, *options)
        return run, fake

    def assertSameAsHttp1(self, names, options, run, fake):
        """Nothing lost: the output and exit status of the HTTP/1.1 batch,
        each account's pages processed once each in the same order, every
        processed request validly signed with a nonce no other request used
        (a request the server did not process is signed again)."""
        reference, queries = self.reference(names, *options)
        failing = sum(1 for replies in scripts_for(names).values() if replies[-1].status == 500)
        self.assertEqual(reference.stderr.count("error: HTTP status 500\n"), failing)
        self.assertEqual(reference.stderr.count("\n"), failing, reference.stderr)
        self.assertEqual(run.stderr, reference.stderr)
        # The runs read the counts at other times.
        self.assertEqual(harness.masked_read_times(run.stdout),
                         harness.masked_read_times(reference.stdout))
        self.assertEqual(run.status, reference.status)
        self.assertEqual(by_account(fake.requests), queries)
        self.assertEqual(fake.failures, [])
        self.assertEqual([e for e in fake.events if e.kind == CUT], [])
        for request in fake.requests:
            self.assertTrue(request.oauth.valid, request.oauth.problem)
            self.assertEqual(request.version, "HTTP/1.1")
        unprocessed = {e.detail for e in fake.events if e.detail.startswith("nonce=")}
        nonces = [nonce(r) for r in fake.requests]
        self.assertEqual(len(set(nonces)), len(nonces), "a processed request sent twice")
        self.assertEqual({f"nonce={n}" for n in nonces} & unprocessed, set(),
                         "a request the server did not process was sent again unsigned afresh")

    def test_server_ending_each_connection_after_k_requests(self):
        names = [f"acct{i:03d}" for i in range(200)]
        run, fake = self.run_h2(names, goaway_every=7)
        self.assertSameAsHttp1(names, (), run, fake)
        self.assertEqual(fake.h2_connections(), 0)
        self.assertLessEqual(len(fake.connections), 4)

    def test_server_limiting_concurrent_streams(self):
        names = [f"lim{i:02d}" for i in range(20)]
        for limit in (1, 4):
            with self.subTest(max_streams=limit):
                # The limit comes after the first flight of requests, so that
                # the server must refuse some of them.
                run, fake = self.run_h2(names, "--json", max_streams=limit, request_delay=0.02,
                                        late_settings=True)
                self.assertSameAsHttp1(names, ("--json",), run, fake)
                self.assertEqual(fake.h2_connections(), 0)
                self.assertEqual([e for e in fake.events if e.kind == OVER_LIMIT], [],
                                 "streams opened past the limit the client had acknowledged")

    def test_a_header_block_too_large_fails_only_its_own_account(self):
        """Over HTTP/2, libcurl's HTTP/2 layer (nghttp2) will not send a
        header block over 64 KiB: it gives the stream up and libcurl drops
        the connection, taking other accounts with it; over HTTP/1.1 only
        that name's request fails."""
        names = [f"ord{i:02d}" for i in range(19)]
        names.insert(7, LONG_NAME)
        reference, queries = self.reference(names, "--json")
        for advertised in (False, True):
            with self.subTest(advertise_header_limit=advertised):
                run, fake = self.run_h2(names, "--json", request_delay=0.01,
                                        advertise_header_limit=advertised)
                lines, expected = run.stdout.splitlines(), reference.stdout.splitlines()
                self.assertEqual(len(lines), len(names), run.stdout[:2000])
                for name, line, reference_line in zip(names, lines, expected):
                    value, reference_value = (harness.masked_counts_read(json.loads(text))
                                              for text in (line, reference_line))
                    if name == LONG_NAME:
                        self.assertEqual(value["tweets"], 0)
                        self.assertIsInstance(value["error"], str)
                        self.assertNotEqual(value["error"], "")
                        value["error"] = reference_value["error"]
                    self.assertEqual(value, reference_value, name[:20])
                errors = run.stderr.splitlines()
                self.assertEqual(len(errors), 1, run.stderr[:2000])
                self.assertTrue(errors[0].startswith("error: "), errors[0][:200])
                self.assertNotIn(LONG_NAME[:100], errors[0])
                self.assertEqual(run.status, 1)
                self.assertEqual(by_account(fake.requests),
                                 {k: v for k, v in queries.items() if k != LONG_NAME})
                self.assertEqual([e for e in fake.events if e.kind == CUT], [])
                for request in fake.requests:
                    self.assertTrue(request.oauth.valid, request.oauth.problem)

    def test_plain_server_gets_the_batch_over_at_most_four_connections(self):
        names = [f"plain{i:02d}" for i in range(30)]
        run, fake = self.run_h2(names, request_delay=0.02)
        self.assertSameAsHttp1(names, (), run, fake)
        self.assertEqual(fake.h2_connections(), 0)
        self.assertLessEqual(len(fake.connections), 4)
        self.assertEqual(fake.events, [])

    def test_menu_over_http2_with_a_server_ending_each_connection(self):
        """The menu's requests, one at a time, over HTTP/2 to a server that
        ends each connection with GOAWAY after one request: the report of
        three pages, each asked once."""
        statuses = fresh_statuses(600, seed=77, newest_id=1_398_765_432_109_876_543)
        replies = [Reply(body=page_body(p), gzip=True) for p in seam_pages(statuses, 3)]
        reference = None
        with harness.fake_twitter(route_by_screen_name({"jack": replies})) as plain:
            reference = harness.run_flockscope(plain, "1\njack\n0\n")
        fake = FakeTwitterH2(harness.certificates(), harness.CREDENTIALS,
                             route_by_screen_name({"jack": replies}), nodelay=True,
                             goaway_every=1)
        with fake:
            run = harness.run_flockscope(fake, "1\njack\n0\n")
        self.assertEqual(run.stdout, reference.stdout)
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 3)
        self.assertEqual(len(fake.requests), 3)
        self.assertGreater(fake.h2_connections(), 0)
        for request in fake.requests:
            self.assertEqual(request.version, "HTTP/2")
            self.assertTrue(request.oauth.valid, request.oauth.problem)


if __name__ == "__main__":
    harness.main()
