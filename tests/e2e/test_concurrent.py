"""A batch of accounts fetched side by side: the output is byte for byte that
of one-account runs one after the other, over at most four connections,
each account's pages still chained in order, a rate-limited account waiting
alone."""

from __future__ import annotations

import json
import time

import harness
from fake_twitter import Reply
from harness import FlockscopeTestCase, fresh_statuses, page_body, seam_pages

# Simulated round trip of every answer and of every connection set-up, so
# that exchanges really overlap.
ROUND_TRIP = 0.05


def scripts_for(names_and_kinds):
    """The answers of each account by its kind: "full" three seamed pages of
    200, "empty" none, "fails" a good page then a 500, "limited" a 429 with a
    reset far ahead, "few" one page of 7."""
    scripts = {}
    for seed, (name, kind) in enumerate(names_and_kinds):
        statuses = fresh_statuses(600, seed=1000 + seed,
                                  newest_id=1_398_765_432_109_876_543 - seed * 10_000)
        pages = [Reply(body=page_body(p), gzip=True) for p in seam_pages(statuses, 3)]
        scripts[name] = {
            "full": pages,
            "empty": [Reply(body=b"[]")],
            "fails": [pages[0], Reply(status=500, body=b"<html>down</html>")],
            "limited": [harness.rate_limited(int(time.time()) + 3600)],
            "few": [Reply(body=page_body(statuses[:7])), Reply(body=b"[]")],
        }[kind]
    return scripts


ACCOUNTS = [("alpha", "full"), ("bravo", "fails"), ("charlie", "empty"), ("delta", "full"),
            ("echo", "limited"), ("foxtrot", "few"), ("golf", "full"), ("hotel", "full")]


class ConcurrentBatchTest(FlockscopeTestCase):
    def one_by_one(self, scripts, names, *options):
        """The runs of one account each, one after the other."""
        runs = []
        for name in names:
            with harness.fake_twitter(harness.route_by_screen_name(scripts)) as fake:
                runs.append(harness.run_names(fake, [name], *options))
        return runs

    def test_same_bytes_as_one_account_at_a_time(self):
        scripts = scripts_for(ACCOUNTS)
        names = [name for name, _ in ACCOUNTS]
        for options in ((), ("--json",), ("--color=always",)):
            with self.subTest(options=options):
                with harness.fake_twitter(harness.route_by_screen_name(scripts),
                                          request_delay=ROUND_TRIP, connect_delay=ROUND_TRIP,
                                          nodelay=True) as fake:
                    batch = harness.run_names(fake, names, *options)
                    requests = list(fake.requests)
                    connections = list(fake.connections)
                alone = self.one_by_one(scripts, names, *options)

                # The runs read the counts at other times.
                self.assertEqual(harness.masked_read_times(batch.stdout),
                                 harness.masked_read_times("".join(run.stdout for run in alone)))
                self.assertEqual(batch.stderr, "".join(run.stderr for run in alone))
                self.assertEqual(batch.stderr.count("error: "), 2, batch.stderr)
                self.assertEqual(batch.status, 1)
                self.assertEqual([run.status for run in alone], [0, 1, 0, 0, 1, 0, 0, 0])
                if options == ("--json",):
                    lines = [json.loads(line) for line in batch.stdout.splitlines()]
                    self.assertEqual([line["screen_name"] for line in lines], names)

                self.assertLessEqual(len(connections), 4)
                self.assertGreater(len(connections), 1, "the exchanges ran side by side")
                self.assertTrue(all(r.oauth.valid for r in requests))
                self.assert_pages_chained(scripts, requests)

    def assert_pages_chained(self, scripts, requests):
        """Each account's requests came in order, each later one carrying as
        max_id the id of the last record of the page before."""
        by_name = {}
        for request in requests:
            by_name.setdefault(request.params()["screen_name"], []).append(request.params())
        for name, sent in by_name.items():
            self.assertNotIn("max_id", sent[0], name)
            for before, after in zip(scripts[name], sent[1:]):
                last_id = json.loads(before.body)[-1]["id"]
                self.assertEqual(after.get("max_id"), str(last_id), name)

    def test_a_batch_takes_about_as_long_as_its_longest_account(self):
        names = [f"user{i}" for i in range(8)]
        scripts = scripts_for([(name, "full") for name in names])
        with harness.fake_twitter(harness.route_by_screen_name(scripts),
                                  request_delay=0.2, nodelay=True) as fake:
            batch = harness.run_names(fake, names)
        self.assertEqual(batch.status, 0, batch.stderr)
        # One after the other: 8 accounts x 3 pages x 0.2 s = 4.8 s. Side by
        # side over four connections: two rounds of three pages, 1.2 s.
        self.assertLess(batch.elapsed, 2.4)

    def test_a_rate_limited_account_waits_alone(self):
        reset = int(time.time()) + 2
        scripts = scripts_for([("early", "full"), ("limited", "few"), ("late", "full")])
        page = scripts["limited"][0]
        scripts["limited"] = [harness.rate_limited(reset), page, Reply(body=b"[]")]
        names = ["early", "limited", "late"]
        with harness.fake_twitter(harness.route_by_screen_name(scripts)) as fake:
            batch = harness.run_names(fake, names, "--wait-on-rate-limit")
            requests = list(fake.requests)
        self.assertEqual(batch.status, 0, batch.stderr)
        self.assertGreaterEqual(time.time(), reset + 1)
        waits = batch.stderr.splitlines()
        self.assertEqual(len(waits), 1, batch.stderr)
        self.assertFalse(waits[0].startswith("error:"))
        self.assertIn("@limited", waits[0])
        self.assertIn(time.strftime("%H:%M:%S", time.gmtime(reset + 1)), waits[0])

        limited = [r for r in requests if r.params()["screen_name"] == "limited"]
        others = [r for r in requests if r.params()["screen_name"] != "limited"]
        self.assertEqual(len(limited), 3)
        self.assertEqual(limited[0].query, limited[1].query, "the same page asked again")
        self.assertNotEqual(limited[0].oauth.params["oauth_nonce"],
                            limited[1].oauth.params["oauth_nonce"])
        self.assertGreaterEqual(int(limited[1].oauth.params["oauth_timestamp"]), reset + 1)
        # The other accounts did not wait: all their pages came before the retry.
        self.assertEqual(len(others), 6)
        self.assertLess(max(r.index for r in others), limited[1].index)

        with harness.fake_twitter(harness.route_by_screen_name(
                {**scripts, "limited": [scripts["limited"][1], Reply(body=b"[]")]})) as fake:
            alone = [harness.run_names(fake, [name]) for name in names]
        self.assertEqual(batch.stdout, "".join(run.stdout for run in alone))


if __name__ == "__main__":
    harness.main()
