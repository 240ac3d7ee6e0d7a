"""A batch against a service that serves fewer connections than the batch
opens, as servers and proxies under load do: a connection beyond the number
served is accepted, its request read, and closed without an answer byte.
Every account is still reported, as by the same batch against a service that
serves every connection; one that serves none fails every account, in
bounded time."""

from __future__ import annotations

import harness
from fake_twitter import Reply
from harness import FlockscopeTestCase, fresh_statuses, page_body, seam_pages

ACCOUNTS = [f"crowd{i:02}" for i in range(20)]
# Simulated round trip of every answer, so that exchanges really overlap.
ROUND_TRIP = 0.02
# Each page is sent at most 7 times, with pauses of at most
# 0.2 + 0.4 + ... + 6.4 = 12.6 s in all between the sends.
RESEND_PAUSES = 12.6


def scripts():
    """Each account: two seamed pages of 20 statuses, then an empty one."""
    result = {}
    for seed, name in enumerate(ACCOUNTS):
        statuses = fresh_statuses(39, seed=3000 + seed,
                                  newest_id=1_398_765_432_109_876_543 - seed * 10_000)
        pages = [Reply(body=page_body(page)) for page in seam_pages(statuses, 2, size=20)]
        result[name] = pages + [Reply(body=b"[]")]
    return result


class CrowdedServiceTest(FlockscopeTestCase):
    def batch(self, names, **options):
        """The batch of `names` against the fake, the fake's requests and
        the number of its connections closed unanswered."""
        with harness.fake_twitter(harness.route_by_screen_name(scripts()), nodelay=True,
                                  request_delay=ROUND_TRIP, **options) as fake:
            run = harness.run_names(fake, names)
            return run, list(fake.requests), fake.turned_away()

    def test_every_account_of_the_batch_is_reported(self):
        served, _, _ = self.batch(ACCOUNTS)
        self.assertEqual(served.status, 0, served.stderr)
        self.assertEqual(served.stderr, "")
        for at_once in (1, 2):
            with self.subTest(serve_at_once=at_once):
                run, requests, turned_away = self.batch(ACCOUNTS, serve_at_once=at_once)
                self.assertEqual(run.stderr, "")
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stdout, served.stdout)
                self.assertGreater(turned_away, 0, "the fake turned connections away")
                # Every page was answered once, none asked for twice.
                self.assertEqual(len(requests), 3 * len(ACCOUNTS))
                self.assertEqual({r.params()["screen_name"] for r in requests}, set(ACCOUNTS))
                self.assertTrue(all(r.oauth.valid for r in requests))
                print(f"\n  {at_once} served at once: {turned_away} connections turned away, "
                      f"{run.elapsed:.2f} s", end="", flush=True)

    def test_a_service_that_serves_nothing_fails_every_account_in_bounded_time(self):
        names = ACCOUNTS[:3]
        run, requests, turned_away = self.batch(names, serve_at_once=0)
        self.assertEqual(run.status, 1)
        self.assertEqual(requests, [])
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), len(names), run.stderr)
        self.assertTrue(all(line.startswith("error: ") for line in lines), run.stderr)
        # Each account's first page, sent 7 times; the pauses run side by side.
        self.assertEqual(turned_away, 7 * len(names))
        self.assertGreaterEqual(run.elapsed, RESEND_PAUSES / 2)
        self.assertLess(run.elapsed, RESEND_PAUSES + 5)
        for name in names:
            self.assertIn(f"@{name}", run.stdout)
        print(f"\n  nothing served: {run.elapsed:.2f} s, {lines[0]}", end="", flush=True)


if __name__ == "__main__":
    harness.main()
