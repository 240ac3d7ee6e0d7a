"""The account report end to end: timeline pages of 200 statuses fetched
through the fake service, the requests they took, and the whole standard
output compared with a transcript that the independent oracle of the
harness computes from the same statuses."""

from __future__ import annotations

import base64
import json
import re
import time
import urllib.parse

import harness
from fake_twitter import Reply, percent_encode
from harness import (MENU, QUIT, FlockscopeTestCase, aligned, canonical, expected_report,
                     fresh_statuses, page_body, run_flockscope, seam_pages, startup)

TIMELINE_PATH = "/1.1/statuses/user_timeline.json"
SCREEN_NAME = "flock_e2e"
OAUTH_NAMES = ["oauth_consumer_key", "oauth_nonce", "oauth_signature", "oauth_signature_method",
               "oauth_timestamp", "oauth_token", "oauth_version"]

# ---------------------------------------------------------------------------
# Timeline data
# ---------------------------------------------------------------------------


def statuses_with_control_characters(count: int) -> list[dict]:
    """Fresh statuses, some of whose service texts carry control
    characters: a word counted 12 times, a hashtag counted 3 times, a
    posting client and both the newest and the oldest creation time."""
    statuses = fresh_statuses(count)
    for i in range(0, 12 * 41, 41):
        statuses[i]["text"] += " ctl\x1b[7mword\u009b"
    for i in (3, 250, 500):
        statuses[i]["text"] += " #esc\x07tag"
    for i in (7, 8, 300, 420):
        statuses[i]["source"] = ('<a href="https://client.invalid/" rel="nofollow">'
                                 "Term\x1b]0;x\x07Client\x7f</a>")
    statuses[0]["created_at"] += "\x1b[2K"
    statuses[-1]["created_at"] += "\x7f"
    return statuses


class FullRunTest(FlockscopeTestCase):
    """Three full pages; the second is sent gzip encoded."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.statuses = statuses_with_control_characters(3 * 200 - 2)
        cls.pages = seam_pages(cls.statuses, 3)
        replies = [Reply(body=page_body(page), gzip=(i == 1)) for i, page in enumerate(cls.pages)]
        with harness.fake_twitter(replies) as fake:
            cls.started = time.time()
            cls.result = run_flockscope(fake, f"1\n{SCREEN_NAME}\n0\n")
            cls.finished = time.time()
        cls.fake = fake

    def test_three_requests_on_one_tls_connection(self):
        requests = self.fake.requests
        self.assertEqual(len(requests), 3)
        self.assertEqual([r.connection for r in requests], [1, 1, 1])
        self.assertEqual(len(self.fake.connections), 1)
        connection = self.fake.connections[0]
        self.assertEqual(connection.target, "api.twitter.com:443")
        self.assertTrue(connection.tls)
        self.assertEqual(connection.alpn, "http/1.1")
        self.assertEqual(self.fake.failures, [])
        expected_queries = [
            f"count=200&screen_name={SCREEN_NAME}",
            f"count=200&max_id={self.pages[0][-1]['id']}&screen_name={SCREEN_NAME}",
            f"count=200&max_id={self.pages[1][-1]['id']}&screen_name={SCREEN_NAME}",
        ]
        self.assertEqual([r.query for r in requests], expected_queries)
        for request in requests:
            self.assertEqual((request.method, request.path, request.version),
                             ("GET", TIMELINE_PATH, "HTTP/1.1"))
            self.assertEqual(request.header_values("Host"), ["api.twitter.com"])
            self.assertTrue(request.scripted)

    def test_authorization_headers_are_signed_oauth(self):
        nonces = []
        for request in self.fake.requests:
            with self.subTest(request=request.index):
                values = request.header_values("Authorization")
                self.assertEqual(len(values), 1)
                value = values[0]
                self.assertTrue(value.startswith("OAuth "), value)
                items = value[len("OAuth "):].split(", ")
                written = [re.fullmatch(r'([a-z_]+)="([A-Za-z0-9%._~-]*)"', item)
                           for item in items]
                self.assertNotIn(None, written, value)
                self.assertEqual([m[1] for m in written], OAUTH_NAMES)
                decoded = {m[1]: urllib.parse.unquote(m[2]) for m in written}
                for m in written:
                    self.assertEqual(m[2], percent_encode(decoded[m[1]]), m[1])
                self.assertEqual(decoded["oauth_consumer_key"], harness.CREDENTIALS.consumer_key)
                self.assertEqual(decoded["oauth_token"], harness.CREDENTIALS.token)
                self.assertEqual(decoded["oauth_signature_method"], "HMAC-SHA1")
                self.assertEqual(decoded["oauth_version"], "1.0")
                nonce = decoded["oauth_nonce"]
                self.assertEqual(len(nonce), 44)
                self.assertEqual(len(base64.b64decode(nonce, validate=True)), 32)
                nonces.append(nonce)
                signature = decoded["oauth_signature"]
                self.assertEqual(len(signature), 28)
                self.assertEqual(len(base64.b64decode(signature, validate=True)), 20)
                self.assertRegex(decoded["oauth_timestamp"], r"\A[1-9][0-9]*\Z")
                self.assertGreaterEqual(int(decoded["oauth_timestamp"]), int(self.started) - 1)
                self.assertLessEqual(int(decoded["oauth_timestamp"]), int(self.finished) + 1)
                self.assertTrue(request.oauth.valid, request.oauth.problem)
        self.assertEqual(len(set(nonces)), 3, "a fresh nonce for every request")

    def test_gzip_answer_is_requested_and_sent(self):
        # That its records were decoded shows in the report test.
        self.assertEqual([r.answered_gzip for r in self.fake.requests], [False, True, False])

    def test_report_matches_independent_transcript(self):
        self.assertEqual(self.result.status, 3)
        self.assertEqual(self.result.stderr, "")
        unique = self.statuses  # the seam records repeat on the wire only
        blocks = [startup() + MENU, *expected_report(SCREEN_NAME, unique), MENU + QUIT]
        expected = canonical(blocks)
        self.assertIn("Total of 598 tweets analyzed\n", expected)
        self.assertIn("ctl\\x1b[7mword\\u009b,\n", expected)
        self.assertEqual(aligned(blocks, self.result.stdout), expected)

    def test_no_secret_text_in_output(self):
        self.assertEqual(len(self.fake.requests), 3)
        self.assertNoSecretText(self.result, self.fake.requests)


class ShortCollectionTest(FlockscopeTestCase):

    def test_collection_ends_at_a_failed_or_exhausted_page(self):
        first = fresh_statuses(200, seed=7)
        cases = [
            # (label, answers, requests sent, statuses reported, stderr pattern)
            ("second page fails",
             [Reply(body=page_body(first)), Reply(status=500, body=b"upstream timeout")],
             2, first, r"error: HTTP status 500\n"),
            ("end of the timeline: a page holding only the seam record",
             [Reply(body=page_body(first[:150])), Reply(body=page_body(first[149:150]))],
             2, first[:150], ""),
            ("an empty page", [Reply(body=page_body(first[:50])), Reply(body=b"[]")],
             2, first[:50], ""),
        ]
        for label, replies, sent, reported, stderr_pattern in cases:
            with self.subTest(label):
                with harness.fake_twitter(replies) as fake:
                    run = run_flockscope(fake, f"1\n{SCREEN_NAME}\n0\n")
                self.assertEqual(run.status, 3)
                self.assertEqual(len(fake.requests), sent)
                self.assertEqual({r.connection for r in fake.requests}, {1})
                self.assertEqual(fake.failures, [])
                self.assertTrue(all(r.oauth.valid for r in fake.requests))
                for request, page in zip(fake.requests[1:], replies):
                    last_id = page_last_id(page)
                    self.assertEqual(request.query,
                                     f"count=200&max_id={last_id}&screen_name={SCREEN_NAME}")
                self.assertRegex(run.stderr, "^" + stderr_pattern + r"\Z")
                blocks = [startup() + MENU, *expected_report(SCREEN_NAME, reported), MENU + QUIT]
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
                self.assertNoSecretText(run, fake.requests)


def page_last_id(reply: Reply) -> int:
    return json.loads(reply.body)[-1]["id"]


if __name__ == "__main__":
    harness.main()
