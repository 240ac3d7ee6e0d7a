"""Bluesky accounts end to end: a batch naming handles and DIDs reads each
account's profile, then its author feed page by cursor to the depth or to
the end, from a fake of the public AppView reached through the proxy, with
no credentials; the reports are checked against the posts sent; an unknown
handle, a rate limit (with and without --wait-on-rate-limit), the store's
second run, and a batch of X and Bluesky accounts together."""

from __future__ import annotations

import contextlib
import json
import re
import sqlite3
import tempfile
import time
from pathlib import Path

import harness
from fake_bluesky import (BSKY_HOST, NEWEST, BlueskyService, BskyPost, did_of, feed_requests,
                          made_posts)
from fake_twitter import Reply
from harness import FlockscopeTestCase, error_texts, link_domain, name_rows, run_batch

def created_at(seconds: int) -> str:
    return time.strftime("%a %b %d %H:%M:%S +0000 %Y", time.gmtime(seconds))


def expected_activity(handle: str, posts: list[BskyPost]) -> dict:
    """The members of a Bluesky account's JSON object that its posts decide."""
    kinds = {"original": 0, "reply": 0, "retweet": 0, "quote": 0}
    for post in posts:
        if post.is_repost:
            kinds["retweet"] += 1
        elif post.reply_parent is not None:
            kinds["reply"] += 1
        else:
            kinds["quote" if post.quote else "original"] += 1
    own = [post for post in posts if not post.is_repost]
    domains: dict[str, int] = {}
    for post in own:
        links = list(post.links.values()) + ([post.external] if post.external else [])
        for domain in {link_domain(link) for link in links}:
            domains[domain] = domains.get(domain, 0) + 1
    languages: dict[str, int] = {}
    for post in posts:
        languages[post.langs[0]] = languages.get(post.langs[0], 0) + 1
    return {
        "tweets": len(posts),
        "first_created_at": created_at(posts[-1].order),
        "last_created_at": created_at(posts[0].order),
        "sources": [],
        "kinds": kinds,
        "replied_to": name_rows([p.reply_parent for p in own if p.reply_parent], handle),
        "mentioned": name_rows([m for p in own for m in p.mentions], handle),
        "reposted": name_rows([p.author for p in posts if p.is_repost], handle),
        "domains": [{"domain": d, "count": domains[d]}
                    for d in sorted(domains, key=lambda d: (-domains[d], d))[:20]],
        "languages": [{"lang": code, "count": languages[code]}
                      for code in sorted(languages, key=lambda c: (-languages[c], c))],
    }


def json_objects(test, stdout: str) -> list[dict]:
    test.assertTrue(stdout.endswith("\n"), stdout[-300:])
    return [json.loads(line) for line in stdout[:-1].split("\n")]


def bluesky_fake(service: BlueskyService, route=()):
    return harness.fake_twitter(route, hosts={BSKY_HOST: service})


class BatchTest(FlockscopeTestCase):
    """Two accounts and an unknown one, with no credentials file at all."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alice = made_posts("alice.bsky.social", 250)
        cls.bob = made_posts("bob.example.com", 40, newest=NEWEST - 100)
        cls.service = BlueskyService({"alice.bsky.social": cls.alice,
                                      "bob.example.com": cls.bob})
        with bluesky_fake(cls.service) as fake:
            cls.batch = run_batch(fake, "--json", "--pages=1", "@alice.bsky.social",
                                "ghost.bsky.social", did_of("bob.example.com"), config=None)
        cls.fake = fake

    def test_each_account_is_read_by_profile_then_feed_to_the_depth(self):
        self.assertEqual(self.fake.failures, [])
        for request in self.fake.requests:
            self.assertEqual(request.host, BSKY_HOST)
            self.assertTrue(request.scripted, request.target)
            self.assertIsNone(request.header("Authorization"))
        profiles = [r.query for r in self.fake.requests
                    if r.path == "/xrpc/app.bsky.actor.getProfile"]
        self.assertEqual(sorted(profiles), sorted([
            "actor=alice.bsky.social", "actor=ghost.bsky.social",
            "actor=" + did_of("bob.example.com").replace(":", "%3A")]))
        # --pages=1 is 200 posts: two pages of 100, the second by the cursor.
        alice = feed_requests(self.fake, "alice.bsky.social")
        self.assertEqual([p.get("cursor") for p in alice], [None, BlueskyService.cursor(100)])
        self.assertEqual(len(feed_requests(self.fake, "bob.example.com")), 1)
        self.assertEqual(len(self.fake.requests), 3 + 2 + 1)

    def test_the_reports_are_of_the_posts_sent(self):
        self.assertEqual(self.batch.status, 1, self.batch.stderr)
        self.assertEqual(error_texts(self.batch.stderr),
                         ["bluesky: no such account: ghost.bsky.social"])
        objects = json_objects(self, self.batch.stdout)
        self.assertEqual([o["screen_name"] for o in objects],
                         ["alice.bsky.social", "ghost.bsky.social", did_of("bob.example.com")])
        for value, handle, posts in [(objects[0], "alice.bsky.social", self.alice[:200]),
                                     (objects[2], did_of("bob.example.com"), self.bob)]:
            with self.subTest(handle):
                self.assertIsNone(value["error"])
                shown = {key: value[key] for key in expected_activity(handle, posts)}
                self.assertEqual(shown, expected_activity(handle, posts))
        self.assertEqual(objects[1]["error"], "bluesky: no such account: ghost.bsky.social")
        self.assertEqual(objects[1]["tweets"], 0)

    def test_the_top_posts_are_known_by_their_record_keys(self):
        value = json_objects(self, self.batch.stdout)[0]
        ids = {post.program_id() for post in self.alice[:200]}
        self.assertTrue(value["top_posts"])
        for top in value["top_posts"]:
            self.assertIn(int(top["id"]), ids)


class EndAndFailuresTest(FlockscopeTestCase):

    def test_a_page_without_cursor_ends_the_feed(self):
        posts = made_posts("alice.bsky.social", 130)
        service = BlueskyService({"alice.bsky.social": posts})
        with bluesky_fake(service) as fake:
            run = run_batch(fake, "--json", "--pages=3", "alice.bsky.social", config=None)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(len(feed_requests(fake, "alice.bsky.social")), 2)
        self.assertEqual(json_objects(self, run.stdout)[0]["tweets"], 130)

    def rate_limited(self, *options: str):
        reset = int(time.time()) + 2
        answer = Reply.json({"error": "RateLimitExceeded", "message": "Rate Limit Exceeded"},
                            status=429, headers=(("ratelimit-limit", "3000"),
                                                 ("ratelimit-remaining", "0"),
                                                 ("ratelimit-reset", str(reset)),
                                                 ("ratelimit-policy", "3000;w=300")))
        service = BlueskyService({"alice.bsky.social": made_posts("alice.bsky.social", 20)},
                                 scripted={"feed:alice.bsky.social": [answer]})
        with bluesky_fake(service) as fake:
            run = run_batch(fake, "--json", *options, "alice.bsky.social", config=None)
        return run, fake, reset

    def test_a_rate_limit_gives_its_reset(self):
        run, fake, reset = self.rate_limited()
        self.assertEqual(run.status, 1)
        self.assertEqual(error_texts(run.stderr),
                         ["Rate Limit Exceeded" + harness.reset_suffix(reset)])
        self.assertEqual(len(feed_requests(fake, "alice.bsky.social")), 1)

    def test_wait_on_rate_limit_waits_for_the_reset(self):
        run, fake, reset = self.rate_limited("--wait-on-rate-limit")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("rate limit reached for @alice.bsky.social: waiting until "
                      + time.strftime("%H:%M:%S", time.gmtime(reset + 1)) + " UTC", run.stderr)
        self.assertEqual(len(feed_requests(fake, "alice.bsky.social")), 2)
        self.assertEqual(json_objects(self, run.stdout)[0]["tweets"], 20)

    def test_a_name_that_is_no_handle_is_a_usage_error(self):
        with bluesky_fake(BlueskyService({})) as fake:
            run = run_batch(fake, "alice..bsky.social", config=None)
        self.assertEqual(run.status, 2)
        self.assertIn("argument 1: alice..bsky.social is neither a Bluesky handle nor a DID",
                      run.stderr)
        self.assertEqual(fake.requests, [])


class StoreTest(FlockscopeTestCase):

    def test_a_second_run_asks_only_for_what_is_new(self):
        older = made_posts("alice.bsky.social", 150)
        newer = made_posts("alice.bsky.social", 3, newest=NEWEST + 3 * 3600)
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-bsky-") as directory:
            store = str(Path(directory) / "posts.db")
            first = BlueskyService({"alice.bsky.social": older})
            with bluesky_fake(first) as fake:
                run = run_batch(fake, "--json", "--store", store, "alice.bsky.social",
                                config=None)
            self.assertEqual(run.status, 0, run.stderr)
            self.assertEqual(len(feed_requests(fake, "alice.bsky.social")), 2)
            with contextlib.closing(sqlite3.connect(store)) as db:
                accounts = db.execute("SELECT service, screen_name FROM accounts").fetchall()
                urls = db.execute("SELECT url FROM posts ORDER BY id DESC LIMIT 1").fetchall()
            self.assertEqual(accounts, [("bluesky", "alice.bsky.social")])
            self.assertEqual(urls, [(older[0].url(),)])
            second = BlueskyService({"alice.bsky.social": newer + older})
            with bluesky_fake(second) as fake:
                run = run_batch(fake, "--json", "--store", store, "alice.bsky.social",
                                config=None)
            self.assertEqual(run.status, 0, run.stderr)
            # One page holds the new posts and reaches those stored.
            self.assertEqual([p.get("cursor") for p in feed_requests(fake, "alice.bsky.social")],
                             [None])
            value = json_objects(self, run.stdout)[0]
            expected = expected_activity("alice.bsky.social", newer + older)
            self.assertEqual({key: value[key] for key in expected}, expected)
            with bluesky_fake(BlueskyService({})) as fake:
                run = run_batch(fake, "--json", "--store", store, "--offline",
                                "alice.bsky.social", config=None)
            self.assertEqual(run.status, 0, run.stderr)
            self.assertEqual(fake.requests, [])
            value = json_objects(self, run.stdout)[0]
            self.assertEqual({key: value[key] for key in expected}, expected)


class DeeperStoreTest(FlockscopeTestCase):

    def test_a_deeper_run_reads_below_the_posts_stored(self):
        # The feed cannot start below an id: the gap under the stored posts
        # is reached by paging past them from the newest.
        posts = made_posts("alice.bsky.social", 500)
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-bsky-") as directory:
            store = str(Path(directory) / "posts.db")
            cursors = []
            for pages in ("1", "3"):
                with bluesky_fake(BlueskyService({"alice.bsky.social": posts})) as fake:
                    run = run_batch(fake, "--json", "--pages=" + pages, "--store", store,
                                    "alice.bsky.social", config=None)
                self.assertEqual(run.status, 0, run.stderr)
                cursors.append([p.get("cursor") for p in feed_requests(fake, "alice.bsky.social")])
                value = json_objects(self, run.stdout)[0]
                expected = expected_activity("alice.bsky.social", posts[:200 * int(pages)])
                self.assertEqual({key: value[key] for key in expected}, expected)
        self.assertEqual(cursors[0], [None, BlueskyService.cursor(100)])
        # The newest page meets the stored posts; the gap is read from the
        # newest down, to the feed's end.
        self.assertEqual(cursors[1], [None, None] + [BlueskyService.cursor(k)
                                                     for k in (100, 200, 300, 400)])


class MixedBatchTest(FlockscopeTestCase):
    """An X account and a Bluesky account in one run: each read from its own
    service through the one proxy, reported in argument order."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.statuses = harness.fresh_statuses(30, seed=77)
        cls.alice = made_posts("alice.bsky.social", 60)
        cls.runs = {}
        for label in ("json", "html"):
            route = harness.route_by_screen_name(
                {"jack": [Reply(body=harness.page_body(cls.statuses)), Reply(body=b"[]")]})
            service = BlueskyService({"alice.bsky.social": cls.alice})
            with bluesky_fake(service, route) as fake:
                run = run_batch(fake, "--format=" + label, "alice.bsky.social", "@jack")
            cls.runs[label] = (run, fake)

    def test_each_account_is_asked_of_its_own_service(self):
        for label, (run, fake) in self.runs.items():
            with self.subTest(label):
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(fake.failures, [])
                x = [r for r in fake.requests if r.host != BSKY_HOST]
                bluesky = [r for r in fake.requests if r.host == BSKY_HOST]
                self.assertEqual([r.params()["screen_name"] for r in x], ["jack", "jack"])
                for request in x:
                    self.assertTrue(request.oauth.valid, request.oauth.problem)
                self.assertEqual(len(bluesky), 2)
                for request in bluesky:
                    self.assertIsNone(request.header("Authorization"))

    def test_the_json_lines_name_each_network(self):
        run, _ = self.runs["json"]
        objects = json_objects(self, run.stdout)
        self.assertEqual([(o["screen_name"], o["network"]) for o in objects],
                         [("alice.bsky.social", "bluesky"), ("jack", "x")])
        for value in objects:
            self.assertEqual(list(value)[-1], "network")
        expected = expected_activity("alice.bsky.social", self.alice)
        self.assertEqual({key: objects[0][key] for key in expected}, expected)
        report = harness.expected_json("jack", self.statuses)
        self.assertEqual({key: objects[1][key] for key in report}, report)

    def test_one_page_links_each_account_and_post_on_its_network(self):
        run, _ = self.runs["html"]
        page = run.stdout
        self.assertTrue(page.startswith("<!DOCTYPE html>"), page[:200])
        self.assertEqual(page.count("<!DOCTYPE html>"), 1)
        self.assertIn('<h2><a href="https://bsky.app/profile/alice.bsky.social"', page)
        self.assertIn('<h2><a href="https://x.com/jack"', page)
        self.assertLess(page.index("alice.bsky.social"), page.index("https://x.com/jack"))
        comparison = page.index("<caption>Accounts</caption>")
        self.assertIn("alice.bsky.social", page[comparison:])
        self.assertIn("jack", page[comparison:])
        links = re.findall(r'href="(https://bsky\.app/profile/[^"]*/post/[^"]*)"', page)
        self.assertTrue(links)
        self.assertLessEqual(set(links), {post.url() for post in self.alice})
        self.assertRegex(page, r'href="https://x\.com/jack/status/[0-9]+"')


if __name__ == "__main__":
    harness.main()
