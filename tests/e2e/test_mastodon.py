"""Mastodon accounts end to end (NAME user@server): the lookup and the
statuses of a fake server reached through HTTPS_PROXY, paged by the Link
header to the depth asked for, the end of a timeline, the reports computed
from the statuses sent (text from their HTML content, kinds, accounts,
links, clients, languages), each failure a server answers with, the rate
limit waited for, the store's second run, and a batch that mixes a Mastodon
name with an X name."""

from __future__ import annotations

import collections
import datetime
import json
import tempfile
import time
from pathlib import Path

import harness
from fake_bluesky import BSKY_HOST, BlueskyService, BskyPost, tid_of_time
from fake_mastodon import (FakeMastodon, MastodonServer, NOT_FOUND, account, card, hashtag_html,
                           link_html, mention, mention_html, rate_limited, reblog, status)
from harness import FlockscopeTestCase, error_texts, ordered_counts, run_flockscope

HOST = "mastodon.social"
OTHER = "fosstodon.example"
START = datetime.datetime(2024, 5, 1, 12, 34, 56, 789000, tzinfo=datetime.timezone.utc)
ALICE = account("109", "alice", HOST)
BOB = account("200", "bob", HOST)
CAROL = account("300", "carol", HOST, home=OTHER)
STATUSES = f"https://{HOST}/api/v1/accounts/109/statuses"
# A time as the reports write it.
STAMP = "%a %b %d %H:%M:%S +0000 %Y"


def plain_statuses(count: int, top: int = 110_000_000_000_000_000) -> list[dict]:
    """`count` statuses of alice, newest first, an hour apart."""
    return [status(top - i, ALICE, START - datetime.timedelta(hours=i), f"<p>post {i}</p>")
            for i in range(count)]


# Contents as a server writes them, and the text each shows.
CONTENTS = [
    ("<p>Caf&eacute; &amp; cr&egrave;me&hellip; &#x1F600; &#39;quoted&#39;</p>",
     "Café & crème… 😀 'quoted'", []),
    (f"<p>{mention_html(BOB)} see {link_html('https://example.com/a/very/long/address/of/a/page')}"
     f" {hashtag_html(HOST, 'news')}</p>",
     "@bob see https://example.com/a/very/long/address/of/a/page #news",
     ["https://example.com/a/very/long/address/of/a/page"]),
    ("<p>one<br>two<br />three</p><p>four &lt;b&gt;not bold&lt;/b&gt;</p>",
     "one\ntwo\nthree\n\nfour <b>not bold</b>", []),
    (f'<p>read <a href="https://news.example.org/x?a=1&amp;b=2">this</a> '
     f'{hashtag_html(HOST, "news")}</p>',
     "read this #news", ["https://news.example.org/x?a=1&b=2"]),
]


def content_statuses() -> tuple[list[dict], list[dict]]:
    """Statuses of every kind, newest first, and what each should be read
    as: its text, kind, links, mentions, replied-to and reposted accounts,
    client and language."""
    statuses, expected = [], []
    when = START
    for n in range(40):
        html, text, links = CONTENTS[n % len(CONTENTS)]
        sid = 120_000_000_000_000_000 - n
        members = {"favourites_count": n, "reblogs_count": n % 5,
                   "application": {"name": "Ivory" if n % 3 == 0 else "Web", "website": None},
                   "language": "fr" if n % 4 == 0 else "en"}
        mentions = [mention(BOB)] if "@bob" in text else []
        members["mentions"] = mentions
        kind, replied, reposted = "original", None, None
        if n % 10 == 1:
            members["in_reply_to_id"] = str(sid - 100)
            members["in_reply_to_account_id"] = BOB["id"]
            members["mentions"] = [mention(BOB)]
            kind, replied = "reply", "bob"
        elif n % 10 == 2:
            members["quote"] = {"state": "accepted", "quoted_status": status(
                sid - 200, BOB, when - datetime.timedelta(days=2), "<p>quoted</p>")}
            kind = "quote"
        elif n % 10 == 3:
            members["card"] = card("https://cards.example.net/page")
            links = links + ["https://cards.example.net/page"]
        if n % 10 == 5:
            original = status(sid - 300, CAROL, when - datetime.timedelta(days=1), html,
                              mentions=mentions, language="de")
            value = reblog(sid, ALICE, when, original)
            value["favourites_count"], value["reblogs_count"] = 0, 0
            statuses.append(value)
            expected.append({"text": text, "kind": "retweet", "links": links,
                             "mentions": [m["acct"] for m in mentions], "replied": None,
                             "reposted": CAROL["acct"], "source": None, "lang": "de",
                             "time": when, "likes": 0})
        else:
            statuses.append(status(sid, ALICE, when, html, **members))
            expected.append({"text": text, "kind": kind, "links": links,
                             "mentions": [m["acct"] for m in members["mentions"]],
                             "replied": replied, "reposted": reposted,
                             "source": members["application"]["name"],
                             "lang": members["language"], "time": when, "likes": n})
        when -= datetime.timedelta(hours=7)
    return statuses, expected


def domain_of(url: str) -> str:
    host = url.split("://", 1)[1].split("/", 1)[0].split("?", 1)[0].lower()
    return host[4:] if host.startswith("www.") else host


def counts(values) -> list:
    return collections.Counter(v for v in values if v)


class MastodonTestCase(FlockscopeTestCase):

    def run_names(self, fake, *args, **options):
        """A batch run without any credentials file."""
        return run_flockscope(fake, "", config=None, args=args, **options)

    def json_objects(self, run, count: int) -> list[dict]:
        self.assertTrue(run.stdout.endswith("\n"), run.stdout[-300:] + run.stderr)
        lines = run.stdout[:-1].split("\n")
        self.assertEqual(len(lines), count, run.stdout[:2000])
        return [json.loads(line) for line in lines]

    def statuses_urls(self, fake) -> list[str]:
        return [r.url for r in fake.requests if r.path.endswith("/statuses")]


class PagingTest(MastodonTestCase):

    def test_pages_follow_the_link_header_to_the_depth(self):
        statuses = plain_statuses(250)
        server = MastodonServer(HOST, {"alice": (ALICE, statuses)})
        with FakeMastodon(harness.certificates(), {HOST: server}) as fake:
            run = self.run_names(fake, "--json", "--pages=1", "@alice@mastodon.social")
        self.assertEqual(fake.failures, [])
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 0)
        [report] = self.json_objects(run, 1)
        self.assertEqual(report["screen_name"], "alice@mastodon.social")
        self.assertEqual(report["network"], "mastodon")
        self.assertEqual(report["tweets"], 200)
        self.assertIsNone(report["error"])
        self.assertEqual(fake.requests[0].url,
                         f"https://{HOST}/api/v1/accounts/lookup?acct=alice")
        # Each page after the first is the one the page before named next.
        expected = [STATUSES + "?limit=40"] + [
            STATUSES + "?limit=40&max_id=" + statuses[40 * k - 1]["id"] for k in range(1, 5)]
        self.assertEqual(self.statuses_urls(fake), expected)
        for request in fake.requests:
            self.assertIsNone(request.header("Authorization"), request.url)
            self.assertIsNone(request.header("Cookie"), request.url)
        self.assertEqual(set(fake.targets), {f"{HOST}:443"})

    def test_without_link_headers_pages_go_below_the_last_id(self):
        statuses = plain_statuses(90)
        server = MastodonServer(HOST, {"alice": (ALICE, statuses)}, links=False)
        with FakeMastodon(harness.certificates(), {HOST: server}) as fake:
            run = self.run_names(fake, "--json", "alice@mastodon.social")
        [report] = self.json_objects(run, 1)
        self.assertEqual(report["tweets"], 90)
        self.assertEqual(self.statuses_urls(fake), [
            STATUSES + "?limit=40",
            STATUSES + "?limit=40&max_id=" + statuses[39]["id"],
            STATUSES + "?limit=40&max_id=" + statuses[79]["id"],
            STATUSES + "?limit=40&max_id=" + statuses[89]["id"],
        ])

    def test_an_empty_page_ends_the_timeline(self):
        statuses = plain_statuses(50)
        server = MastodonServer(HOST, {"alice": (ALICE, statuses)})
        with FakeMastodon(harness.certificates(), {HOST: server}) as fake:
            run = self.run_names(fake, "--json", "--pages=3", "alice@mastodon.social")
        [report] = self.json_objects(run, 1)
        self.assertEqual(report["tweets"], 50)
        self.assertEqual(len(self.statuses_urls(fake)), 3)
        self.assertEqual(report["first_created_at"],
                         (START - datetime.timedelta(hours=49)).strftime(STAMP))

    def test_a_link_to_another_host_or_path_is_not_followed(self):
        statuses = plain_statuses(60)
        elsewhere = "https://evil.example/api/v1/accounts/109/statuses?max_id=1"
        other_path = f"https://{HOST}/api/v1/accounts/110/statuses?max_id=1"

        def hostile_links(request):
            if request.path.endswith("/statuses"):
                page = MastodonServer(HOST, {"alice": (ALICE, statuses)}, links=False)(request)
                target = elsewhere if "max_id" not in request.params() else other_path
                page.headers = (("Link", f'<{target}>; rel="next"'),)
                return page
            return None

        server = MastodonServer(HOST, {"alice": (ALICE, statuses)}, scripted=hostile_links)
        with FakeMastodon(harness.certificates(), {HOST: server}) as fake:
            run = self.run_names(fake, "--json", "alice@mastodon.social")
        [report] = self.json_objects(run, 1)
        self.assertEqual(report["tweets"], 60)
        self.assertEqual(self.statuses_urls(fake), [
            STATUSES + "?limit=40",
            STATUSES + "?limit=40&max_id=" + statuses[39]["id"],
            STATUSES + "?limit=40&max_id=" + statuses[59]["id"],
        ])
        self.assertNotIn("evil.example:443", fake.targets)


class ReportTest(MastodonTestCase):

    def test_the_report_is_of_the_statuses_sent(self):
        statuses, expected = content_statuses()
        server = MastodonServer(HOST, {"alice": (ALICE, statuses)})
        with FakeMastodon(harness.certificates(), {HOST: server}) as fake:
            run = self.run_names(fake, "--json", "alice@mastodon.social")
        self.assertEqual(run.stderr, "")
        [report] = self.json_objects(run, 1)
        words = collections.Counter(w for e in expected for w in e["text"].split(" "))
        self.assertEqual(report["tweets"], 40)
        self.assertEqual(report["distinct_words"], len(words))
        self.assertEqual(report["words"], ordered_counts(words, 10, "word"))
        self.assertEqual(report["sources"], ordered_counts(
            counts(e["source"] for e in expected), 0, "source"))
        kinds = collections.Counter(e["kind"] for e in expected)
        self.assertEqual(report["kinds"], {k: kinds[k] for k in
                                           ("original", "reply", "retweet", "quote")})
        self.assertEqual({r["screen_name"]: r["count"] for r in report["replied_to"]},
                         dict(counts(e["replied"] for e in expected)))
        self.assertEqual({r["screen_name"]: r["count"] for r in report["reposted"]},
                         dict(counts(e["reposted"] for e in expected)))
        self.assertEqual({r["screen_name"]: r["count"] for r in report["mentioned"]},
                         dict(counts(m for e in expected if e["kind"] != "retweet"
                                     for m in e["mentions"])))
        self.assertEqual({r["domain"]: r["count"] for r in report["domains"]},
                         dict(counts(domain_of(u) for e in expected if e["kind"] != "retweet"
                                     for u in e["links"])))
        self.assertEqual({r["lang"]: r["count"] for r in report["languages"]},
                         dict(counts(e["lang"] for e in expected)))
        self.assertEqual(report["last_created_at"], expected[0]["time"].strftime(STAMP))
        self.assertEqual(report["first_created_at"], expected[-1]["time"].strftime(STAMP))
        top = report["top_posts"][0]
        best = max(expected, key=lambda e: e["likes"])
        self.assertEqual((top["text"], top["likes"]), (best["text"], best["likes"]))


class FailureTest(MastodonTestCase):

    def failed(self, server, name: str, *args: str):
        host = name.rsplit("@", 1)[1]
        with FakeMastodon(harness.certificates(), {host: server}) as fake:
            run = self.run_names(fake, "--json", *args, name)
        [report] = self.json_objects(run, 1)
        return run, report, fake

    def test_each_refusal_in_this_programs_words(self):
        closed = "closed.example"
        cases = [
            ("no such account", MastodonServer(HOST, {}), "nobody@mastodon.social",
             "mastodon: no such account: nobody@mastodon.social"),
            ("a server that wants a login", MastodonServer(closed, {}, login_required=True),
             "alice@closed.example",
             "closed.example does not allow reading its API without logging in"),
            ("a login wanted for the statuses alone", MastodonServer(
                HOST, {"alice": (ALICE, plain_statuses(5))},
                scripted=lambda r: (harness.Reply.json(
                    {"error": "This method requires an authenticated user"}, status=422)
                    if r.path.endswith("/statuses") else None)),
             "alice@mastodon.social",
             "mastodon.social does not allow reading its API without logging in"),
            ("statuses of an account gone", MastodonServer(
                HOST, {"alice": (ALICE, [])},
                scripted=lambda r: NOT_FOUND if r.path.endswith("/statuses") else None),
             "alice@mastodon.social", "mastodon: no such account: alice@mastodon.social"),
        ]
        for what, server, name, message in cases:
            with self.subTest(what):
                run, report, fake = self.failed(server, name)
                self.assertEqual(run.status, 1)
                self.assertEqual(error_texts(run.stderr), [message])
                self.assertEqual(report["error"], message)
                self.assertEqual(report["tweets"], 0)
                self.assertEqual(fake.failures, [])

    def test_a_rate_limit_is_waited_for_with_wait_on_rate_limit(self):
        statuses = plain_statuses(30)
        reset = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + \
            datetime.timedelta(seconds=2)
        limited = []

        def first_page_limited(request):
            if request.path.endswith("/statuses") and not limited:
                limited.append(request.url)
                return rate_limited(reset)
            return None

        server = MastodonServer(HOST, {"alice": (ALICE, statuses)}, scripted=first_page_limited)
        run, report, fake = self.failed(server, "alice@mastodon.social", "--wait-on-rate-limit")
        self.assertTrue(run.stderr.startswith(
            "rate limit reached for @alice@mastodon.social: waiting until "), run.stderr)
        self.assertEqual(error_texts(run.stderr), [])
        self.assertEqual(report["tweets"], 30)
        urls = self.statuses_urls(fake)
        self.assertEqual(urls[0], urls[1], "the page limited is asked again")
        self.assertGreaterEqual(time.time(), reset.timestamp())

        limited.clear()
        run, report, fake = self.failed(server, "alice@mastodon.social")
        message = ("mastodon: Too many requests"
                   + harness.reset_suffix(int(reset.timestamp())))
        self.assertEqual(error_texts(run.stderr), [message])
        self.assertEqual(report["error"], message)

    def test_a_bad_server_name_is_a_usage_error_before_any_request(self):
        for name in ("alice@127.0.0.1", "alice@mastodon.social:8443", "alice@host/x",
                     "alice@evil.example@mastodon.social", "alice@localhost"):
            with self.subTest(name):
                with FakeMastodon(harness.certificates(), {HOST: MastodonServer(HOST, {})}) as fake:
                    run = self.run_names(fake, "--json", name)
                self.assertEqual(run.status, 2)
                self.assertIn("is not a Mastodon account", run.stderr)
                self.assertEqual(run.stdout, "")
                self.assertEqual(fake.targets, [])


class StoreTest(MastodonTestCase):

    def test_a_second_run_asks_only_for_what_is_new(self):
        statuses = plain_statuses(70)
        # An account of another server with the same id: a server numbers
        # only its own accounts.
        twin = account(ALICE["id"], "alice", OTHER)
        twins = [status(900 - i, twin, START, f"<p>twin {i}</p>") for i in range(5)]
        servers = {HOST: MastodonServer(HOST, {"alice": (ALICE, statuses)}),
                   OTHER: MastodonServer(OTHER, {"alice": (twin, twins)})}
        names = ("alice@mastodon.social", "alice@fosstodon.example")
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-mastodon-") as directory:
            store = str(Path(directory) / "posts.db")
            with FakeMastodon(harness.certificates(), servers) as fake:
                first = self.run_names(fake, "--json", f"--store={store}", *names)
            self.assertEqual(first.stderr, "")
            self.assertEqual([r["tweets"] for r in self.json_objects(first, 2)], [70, 5])
            newer = [status(110_000_000_000_000_100 + i, ALICE,
                            START + datetime.timedelta(hours=i + 1), f"<p>new {i}</p>")
                     for i in reversed(range(3))]
            servers[HOST].accounts["alice"] = (ALICE, newer + statuses)
            with FakeMastodon(harness.certificates(), servers) as fake:
                second = self.run_names(fake, "--json", f"--store={store}", *names)
            self.assertEqual(second.stderr, "")
            self.assertEqual([r["tweets"] for r in self.json_objects(second, 2)], [73, 5])
            # The newest page reaches the posts held: nothing below it is
            # asked for.
            self.assertEqual([r.url for r in fake.requests_to(HOST)
                              if r.path.endswith("/statuses")], [STATUSES + "?limit=40"])
            with FakeMastodon(harness.certificates(), servers) as fake:
                offline = self.run_names(fake, "--json", "--offline", f"--store={store}", *names)
            self.assertEqual(offline.stderr, "")
            reports = self.json_objects(offline, 2)
            self.assertEqual([r["tweets"] for r in reports], [73, 5])
            self.assertEqual(reports[1]["distinct_words"], 6, "twin 0 ... twin 4, its own")
            self.assertEqual(fake.targets, [])


class MixedBatchTest(MastodonTestCase):

    def test_a_batch_of_an_x_name_and_mastodon_names(self):
        x_statuses = harness.fresh_statuses(30, seed=77)
        pages = [harness.Reply(body=harness.page_body(x_statuses)), harness.Reply(body=b"[]")]
        route = harness.route_by_screen_name({"jack": pages * 2})  # two runs
        alice = plain_statuses(12)
        # The page links a post at its own address where that is https, else
        # at the address its account's server gives its posts.
        alice[0].update(url="https://mastodon.social/@alice/p/own", favourites_count=50)
        alice[1].update(url="http://mastodon.social/@alice/insecure", favourites_count=40)
        carol = [status(5_000 - i, account("7", "carol", OTHER), START, f"<p>hi {i}</p>")
                 for i in range(4)]
        servers = {HOST: MastodonServer(HOST, {"alice": (ALICE, alice)}),
                   OTHER: MastodonServer(OTHER, {"carol": (account("7", "carol", OTHER), carol)})}
        with harness.fake_twitter(route) as twitter:
            with FakeMastodon(harness.certificates(), servers,
                              forward={"api.twitter.com:443": twitter.port}) as fake:
                run = run_flockscope(fake, "", args=["--json", "alice@mastodon.social", "jack",
                                                     "@carol@fosstodon.example"])
                page = run_flockscope(fake, "", args=["--format=html", "alice@mastodon.social",
                                                      "jack", "@carol@fosstodon.example"])
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 0)
        reports = self.json_objects(run, 3)
        self.assertEqual([(r["screen_name"], r["tweets"]) for r in reports],
                         [("alice@mastodon.social", 12), ("jack", 30),
                          ("carol@fosstodon.example", 4)])
        for request in twitter.requests:
            self.assertEqual(request.path, "/1.1/statuses/user_timeline.json")
            self.assertTrue(request.oauth.valid, request.oauth)
        for request in fake.requests:
            self.assertIsNone(request.header("Authorization"), request.url)
        self.assertEqual([r["network"] for r in reports], ["mastodon", "x", "mastodon"])
        self.assertEqual(page.status, 0, page.stderr)
        for name in ("alice@mastodon.social", "jack", "carol@fosstodon.example"):
            self.assertIn(name, page.stdout)
        for address in ("https://mastodon.social/@alice", "https://fosstodon.example/@carol",
                        "https://x.com/jack", "https://mastodon.social/@alice/p/own",
                        "https://mastodon.social/@alice/" + alice[1]["id"]):
            self.assertIn(f'href="{address}"', page.stdout)
        self.assertNotIn("http://mastodon.social/@alice/insecure", page.stdout)


class ThreeNetworksTest(MastodonTestCase):
    """A Bluesky handle, a Mastodon account and an X account in one batch,
    each from the fake of its own service through the one proxy: the text,
    JSON and HTML outputs report each in argument order."""

    def test_each_output_reports_each_network(self):
        x_statuses = harness.fresh_statuses(20, seed=78)
        newest = int(START.timestamp())
        bsky = [BskyPost(key=tid_of_time(newest - 600 * i, 2), seconds=newest - 600 * i,
                         text=f"sky post {i}", author="alice.bsky.social") for i in range(15)]
        toots = plain_statuses(25)
        runs = {}
        for label in ("text", "json", "html"):
            pages = [harness.Reply(body=harness.page_body(x_statuses)), harness.Reply(body=b"[]")]
            route = harness.route_by_screen_name({"jack": pages})
            bluesky = BlueskyService({"alice.bsky.social": bsky})
            with harness.fake_twitter(route, hosts={BSKY_HOST: bluesky}) as twitter:
                forward = {"api.twitter.com:443": twitter.port, f"{BSKY_HOST}:443": twitter.port}
                servers = {HOST: MastodonServer(HOST, {"alice": (ALICE, toots)})}
                with FakeMastodon(harness.certificates(), servers, forward=forward) as fake:
                    runs[label] = run_flockscope(
                        fake, "", args=["--format=" + label, "--color=never", "alice.bsky.social",
                                        "alice@mastodon.social", "jack"])
                self.assertEqual(twitter.failures, [])
                self.assertEqual(fake.failures, [])
                # Each service is asked only for its own accounts, and only X's
                # requests carry credentials.
                self.assertEqual({r.host for r in twitter.requests}, {BSKY_HOST, "api.twitter.com"})
                for request in twitter.requests:
                    self.assertEqual(request.header("Authorization") is not None,
                                     request.host == "api.twitter.com", request.target)
                self.assertEqual({r.host for r in fake.requests}, {HOST})
        for label, run in runs.items():
            self.assertEqual((run.status, run.stderr), (0, ""), label)
        reports = self.json_objects(runs["json"], 3)
        self.assertEqual([(r["screen_name"], r["network"], r["tweets"]) for r in reports],
                         [("alice.bsky.social", "bluesky", 15),
                          ("alice@mastodon.social", "mastodon", 25), ("jack", "x", 20)])
        text = runs["text"].stdout
        totals = [text.index(f"Total of {n} tweets analyzed") for n in (15, 25, 20)]
        self.assertEqual(totals, sorted(totals), "the accounts in argument order")
        page = runs["html"].stdout
        sections = [page.index(f'<h2><a href="{address}"') for address in (
            "https://bsky.app/profile/alice.bsky.social", "https://mastodon.social/@alice",
            "https://x.com/jack")]
        self.assertEqual(sections, sorted(sections))
        self.assertIn(f'href="{toots[0]["url"]}"', page)


if __name__ == "__main__":
    harness.main()
