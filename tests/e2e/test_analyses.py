"""flockscope end to end: the activity's and the summary's members of the
JSON line (kinds, months, week hours, accounts replied to, mentioned and
reposted, domains, top posts, languages, content words; busiest weekday
and hour, main client, first and last dates), the time zone (--tz) and the
period (--since, --until).

The members expected of the fixture archives and of the made-up posts the
fake service sends are data (analyses_expected.json), made once from the
program's output when a derivation of every analysis from the posts' own
JSON agreed with it. A few rules are derived here again, independently of
that data: the kinds of the posts, their weekday and hour in a zone (and so
the busiest ones), their local dates and the posts of a period."""

from __future__ import annotations

import collections
import datetime
import json
import re
from pathlib import Path

import harness
from fake_twitter import MadePost, Reply, V2Service, v11_status, v2_post_of
from harness import (ACTIVITY_MEMBERS, SUMMARY_MEMBERS, WEEK, FlockscopeTestCase, archive_kept,
                     fixture, json_lines, kind_of, local_time, page_body, route_by_screen_name,
                     run_offline)

FIXTURES = ("alrocar", "lumeninferius")
ZONES = ("UTC", "Europe/Madrid", "America/Los_Angeles")
EXPECTED = Path(__file__).resolve().parent / "analyses_expected.json"
RUN_WITH_HELP = "Run with --help for more information.\n"
POST_LINK = re.compile(r"https://(twitter|x)\.com/[A-Za-z0-9_]+/status/[0-9]+([?#].*)?")
KINDS = ("original", "reply", "retweet", "quote")


def expected_members() -> dict:
    """The expected members, each top post with the time its counts were
    read: unknown for an archive's, the run's own for a live account's."""
    expected = json.loads(EXPECTED.read_text(encoding="utf-8"))

    def give(value, read_at):
        if isinstance(value, dict):
            for post in value.get("top_posts", []):
                post["counts_read_at"] = read_at
            for inner in value.values():
                give(inner, read_at)
        elif isinstance(value, list):
            for inner in value:
                give(inner, read_at)

    give(expected["archives"], None)
    give(expected["accounts"], harness.READ_NOW)
    return expected


# ---------------------------------------------------------------------------
# Posts as records of their facts
# ---------------------------------------------------------------------------


def archive_posts(root: Path) -> tuple[str, list[dict]]:
    """The screen name of the archive at `root` and its posts analysed,
    newest first, each a dict of the facts the analyses count: the edit
    chains kept as their newest version, long posts with their note's text
    (as the report counts them)."""
    name, posts, _ = archive_kept(root)
    records = []
    for i, post, text in posts:
        entities = post.get("entities", {})
        links = [u["expanded_url"] for u in entities.get("urls", []) if "expanded_url" in u]
        repost = post["full_text"].startswith("RT @")
        records.append({
            "id": i, "created_at": post["created_at"], "text": text,
            "repost": repost,
            "reply_to": post.get("in_reply_to_screen_name") or "",
            # A reply to a post whose account is gone names no account.
            "reply": bool(post.get("in_reply_to_status_id_str")
                          or post.get("in_reply_to_screen_name")),
            "quote": any(POST_LINK.fullmatch(link) for link in links),
            "mentions": [m["screen_name"] for m in entities.get("user_mentions", [])],
            "links": links,
            "likes": int(post["favorite_count"]) if "favorite_count" in post else None,
            "reposts": int(post["retweet_count"]) if "retweet_count" in post else None,
            "lang": post.get("lang", ""),
        })
    return name, records


def made_records(posts: list[MadePost], v2: bool) -> list[dict]:
    """The facts of made-up posts (newest first) as either version gives
    them; version 2 names the replied-to account only through the first
    mention of a reply that begins with "@"."""
    records = []
    for post in posts:
        reply_to = post.reply_to or ""
        if v2 and reply_to:
            reply_to = post.mentions[0] if post.text.startswith("@") and post.mentions else ""
        repost = post.reposted is not None
        records.append({
            "id": post.id, "created_at": post.created_at, "text": post.text, "repost": repost,
            "reply_to": reply_to, "reply": bool(post.reply_to), "quote": post.quoted is not None,
            "mentions": list(post.mentions), "links": list(post.links),
            "likes": None if post.likes is None else (0 if repost else post.likes),
            "reposts": post.reposts, "lang": post.lang or ""})
    return records


# ---------------------------------------------------------------------------
# The rules derived again
# ---------------------------------------------------------------------------


def derived_times(records: list[dict], zone: str) -> dict:
    """The members that follow from the posts' kinds and times in `zone`:
    kinds, week_hours, the busiest weekday and hour (the first of the
    highest, Monday and 00 first), the dates of the oldest and newest."""
    week_hours = [[0] * 24 for _ in range(7)]
    for record in records:
        local = local_time(record["created_at"], zone)
        week_hours[local.weekday()][local.hour] += 1
    days = [sum(row) for row in week_hours]
    hours = [sum(row[h] for row in week_hours) for h in range(24)]
    kinds = collections.Counter(kind_of(r) for r in records)

    def busiest(counts: list[int], labels: list[str]):
        return labels[counts.index(max(counts))] if counts and max(counts) > 0 else None

    def date(record: dict) -> str:
        return local_time(record["created_at"], zone).date().isoformat()

    return {
        "kinds": {k: kinds[k] for k in KINDS},
        "week_hours": week_hours,
        "weekdays": dict(zip(WEEK, days)),
        "hours": hours,
        "busiest_weekday": busiest(days, WEEK),
        "busiest_hour": busiest(hours, [f"{h:02d}" for h in range(24)]),
        "first_date": date(records[-1]) if records else None,
        "last_date": date(records[0]) if records else None,
    }


def in_period(records: list[dict], zone: str, first, last) -> list[dict]:
    """The records whose local date in `zone` is from `first` to `last`
    (None: unbounded)."""
    def day(record: dict) -> datetime.date:
        return local_time(record["created_at"], zone).date()
    return [r for r in records
            if (first is None or day(r) >= first) and (last is None or day(r) <= last)]


def one_line(test: FlockscopeTestCase, stdout: str) -> dict:
    """The whole JSON object of a run of one account."""
    json_lines(test, stdout, 1)  # the members in their order
    return json.loads(stdout)


def assert_members(test: FlockscopeTestCase, value: dict, expected: dict, records: list[dict],
                   zone: str) -> None:
    """`value` holds every activity and summary member of `expected`, and
    the members the rules derived again give."""
    for member in ACTIVITY_MEMBERS + SUMMARY_MEMBERS:
        test.assertEqual(value[member], expected[member], member)
    for member, derived in derived_times(records, zone).items():
        test.assertEqual(value[member], derived, member)
    # The main client is the first of the report's clients.
    test.assertEqual(value["main_client"],
                     value["sources"][0]["source"] if value["sources"] else None)


def chart_counts(text: str) -> tuple[dict, dict]:
    days = {m[1]: int(m[2]) for m in re.finditer(r"^(\w\w\w) - (\d+)tw\t", text, re.M)}
    hours = {m[1]: int(m[2]) for m in re.finditer(r"^(\d\d)h\t-\t(\d+)tw\t", text, re.M)}
    return days, hours


def without_charts(text: str) -> str:
    return re.sub(r"^(\w\w\w - \d+tw|\d\dh\t-\t\d+tw)\t.*\n", "", text, flags=re.M)


# ---------------------------------------------------------------------------
# The archives
# ---------------------------------------------------------------------------


class ArchiveAnalysesTest(FlockscopeTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fixtures = {name: archive_posts(fixture(name)) for name in FIXTURES}
        cls.expected = expected_members()["archives"]

    def run_archive(self, name: str, *options: str) -> harness.OfflineRun:
        run = run_offline([f"--archive={fixture(name)}", *options])
        self.assertEqual(run.connections, 0)
        self.assertEqual((run.status, run.stderr), (0, ""), run.stderr)
        return run

    def expected_in(self, name: str, zone: str) -> dict:
        return {**self.expected[name]["members"], **self.expected[name]["zones"][zone]}

    def test_the_expected_members_cover_what_the_fixtures_hold(self):
        user, records = self.fixtures["alrocar"]
        expected = self.expected_in("alrocar", "UTC")
        self.assertEqual(len(records), 1218)
        self.assertTrue(all(n > 0 for n in derived_times(records, "UTC")["kinds"].values()))
        # Months without posts are listed with zeros.
        self.assertTrue(any(sum(m[k] for k in KINDS) == 0 for m in expected["months"]))
        for member in ("replied_to", "mentioned", "domains"):
            self.assertEqual(len(expected[member]), 20, member)
        self.assertGreater(len(expected["reposted"]), 5)
        self.assertEqual(len(expected["top_posts"]), 5)
        self.assertGreater(len(expected["languages"]), 5)
        self.assertEqual(len(expected["content_words"]), 30)
        # The account itself is in the posts' mentions, and left out.
        self.assertTrue(any(user.lower() in map(str.lower, r["mentions"]) for r in records))
        for member in ("replied_to", "mentioned", "reposted"):
            self.assertNotIn(user.lower(), [r["screen_name"].lower() for r in expected[member]])

    def test_every_member_of_both_fixtures(self):
        for name in FIXTURES:
            _, records = self.fixtures[name]
            for zone in ZONES:
                with self.subTest(archive=name, zone=zone):
                    options = ["--json"] + ([] if zone == "UTC" else [f"--tz={zone}"])
                    value = one_line(self, self.run_archive(name, *options).stdout)
                    assert_members(self, value, self.expected_in(name, zone), records, zone)

    def test_the_period_chooses_the_posts_in_the_zone(self):
        _, records = self.fixtures["alrocar"]
        zone = "Europe/Madrid"
        days = sorted({local_time(r["created_at"], zone).date() for r in records})
        since, until = days[len(days) // 3], days[2 * len(days) // 3]
        cases = [(since, None), (None, until), (since, until), (until, until)]
        periods = self.expected["alrocar"]["periods"]
        self.assertEqual(len(periods), len(cases))
        for first, last in cases:
            with self.subTest(since=first, until=last):
                kept = in_period(records, zone, first, last)
                self.assertGreater(len(kept), 0)
                self.assertLess(len(kept), len(records))
                options = ["--json", f"--tz={zone}"]
                options += [f"--since={first}"] if first else []
                options += [f"--until={last}"] if last else []
                value = one_line(self, self.run_archive("alrocar", *options).stdout)
                self.assertEqual(value["tweets"], len(kept))
                self.assertEqual(value["first_created_at"], kept[-1]["created_at"])
                self.assertEqual(value["last_created_at"], kept[0]["created_at"])
                expected = periods[f"{first or ''}..{last or ''}"]
                assert_members(self, value, expected, kept, zone)
        # A period without posts: an account without tweets.
        run = self.run_archive("alrocar", "--since=1990-01-01", "--until=1990-12-31")
        user = self.fixtures["alrocar"][0]
        self.assertEqual(run.stdout.splitlines()[-1], f"User @{user} does not have tweets")

    def test_the_text_report_in_a_zone(self):
        for name in FIXTURES:
            user, records = self.fixtures[name]
            plain = self.run_archive(name).stdout
            with self.subTest(archive=name, zone="UTC"):
                self.assertEqual(self.run_archive(name, "--tz=UTC").stdout, plain)
            with self.subTest(archive=name, zone="Europe/Madrid"):
                shifted = self.run_archive(name, "--tz=Europe/Madrid").stdout
                local = [local_time(r["created_at"], "Europe/Madrid") for r in records]
                days, hours = chart_counts(shifted)
                self.assertEqual(days, {day: sum(1 for t in local if t.weekday() == i)
                                        for i, day in enumerate(WEEK)})
                self.assertEqual(hours, {f"{h:02d}": sum(1 for t in local if t.hour == h)
                                         for h in range(24)})
                self.assertNotEqual(chart_counts(plain)[1], hours)
                self.assertEqual(without_charts(shifted), without_charts(plain))


class UsageTest(FlockscopeTestCase):
    def test_zones_dates_and_periods_refused(self):
        cases = [
            (["--tz=Mars/Olympus_Mons"], "--tz: unknown time zone 'Mars/Olympus_Mons'"),
            (["--tz", ""], "--tz: unknown time zone ''"),
            (["--since=2024-02-30"], "--since: not a date (YYYY-MM-DD): '2024-02-30'"),
            (["--until=20240101"], "--until: not a date (YYYY-MM-DD): '20240101'"),
            (["--since", "2024-1-01"], "--since: not a date (YYYY-MM-DD): '2024-1-01'"),
            (["--since=2024-03-02", "--until=2024-03-01"],
             "--since is after --until: 2024-03-02 is after 2024-03-01"),
        ]
        for mode in (["--archive", str(fixture("lumeninferius"))], ["jack"], []):
            for options, message in cases:
                with self.subTest(mode=mode[:1], options=options):
                    run = run_offline([*options, *mode])
                    self.assertEqual((run.status, run.stdout, run.stderr),
                                     (2, "", message + "\n" + RUN_WITH_HELP))
                    self.assertEqual(run.connections, 0)

    def test_help_names_the_options(self):
        run = run_offline(["--help"])
        self.assertEqual(run.status, 0)
        for option in ("--tz ZONE", "--since DATE", "--until DATE"):
            self.assertIn(option, run.stdout)


# ---------------------------------------------------------------------------
# Accounts of the fake service
# ---------------------------------------------------------------------------


def made_posts(author: str) -> list[MadePost]:
    """Posts of every kind, newest first, around a change of summer time in
    Madrid and Los Angeles, with names in two cases and the account itself."""
    posts = []
    times = ["Sun Mar 31 23:30:00 +0000 2024", "Sun Mar 31 00:30:00 +0000 2024",
             "Sun Mar 10 10:30:00 +0000 2024", "Sat Mar 09 23:30:00 +0000 2024",
             "Wed Jan 31 12:00:00 +0000 2024", "Fri Dec 01 08:00:00 +0000 2023"]
    base = 1_800_000_000_000_000_000
    for k in range(24):
        created_at = times[(k + k // 6) % len(times)]
        post_id = base - k * 1_000_003
        shape = k % 6
        name = ["Ana", "ana", "BOB", "carla", author.upper(), "Dan"][k % 6]
        if shape == 0:
            post = MadePost(post_id, f"@{name} thanks, the pipeline works", created_at,
                            reply_to=name, mentions=[name], likes=k, reposts=k % 3, lang="en",
                            author=author)
        elif shape == 1:
            post = MadePost(post_id, f"RT @{name}: the pipeline and datos", created_at,
                            reposted=name, mentions=[name], likes=k, reposts=50, lang="en",
                            author=author)
        elif shape == 2:
            post = MadePost(post_id, f"mira https://t.co/{post_id % 10_000_000:07d}0 los datos",
                            created_at, quoted=f"https://twitter.com/{name}/status/{k + 1}",
                            links=[f"https://twitter.com/{name}/status/{k + 1}"], likes=None,
                            reposts=None, lang="es", author=author)
        elif shape == 3:
            post = MadePost(post_id, f"el pipeline de @{name} y @{name.lower()} datos", created_at,
                            mentions=[name, name.lower()], likes=2 * k, reposts=1, lang="es",
                            links=["https://WWW.Example.com/a", "http://example.com/b",
                                   "https://docs.example.org:8080/x"], author=author)
        elif shape == 4:
            post = MadePost(post_id, "datos, datos; pipeline!", created_at, likes=k,
                            reposts=None, lang=None, author=author)
        else:
            post = MadePost(post_id, f"@{name} hola pipeline", created_at, reply_to=name,
                            mentions=[name], likes=k, reposts=0, lang="und", author=author)
        posts.append(post)
    return posts


class FakeAccountsTest(FlockscopeTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.expected = expected_members()["accounts"]

    def check(self, run, records, key, zone):
        self.assertEqual((run.status, run.stderr), (0, ""), run.stderr)
        value = one_line(self, run.stdout)
        self.assertEqual(value["tweets"], len(records))
        expected = self.expected[key]
        self.assertGreater(len(expected["replied_to"]), 1)
        self.assertGreater(len(expected["content_words"]), 2)
        assert_members(self, value, expected, records, zone)

    def test_a_v1_1_account(self):
        posts = made_posts("Zed")
        body = page_body([v11_status(p) for p in posts])
        for zone in ("UTC", "America/Los_Angeles"):
            with self.subTest(zone=zone):
                route = route_by_screen_name({"zed": [Reply(body=body), Reply(body=b"[]")]})
                with harness.fake_twitter(route) as fake:
                    run = harness.run_names(fake, ["zed"], "--json", f"--tz={zone}")
                self.check(run, made_records(posts, v2=False), f"v1.1 {zone}", zone)

    def test_a_v2_account_and_its_period(self):
        posts = made_posts("Zed")
        service = V2Service({"Zed": [v2_post_of(p) for p in posts]})
        with harness.fake_twitter(service) as fake:
            run = harness.run_names(fake, ["zed"], "--api=v2", "--json", "--tz=Europe/Madrid")
        self.check(run, made_records(posts, v2=True), "v2 Europe/Madrid", "Europe/Madrid")
        timelines = [r for r in fake.requests if r.path.endswith("/tweets")]
        self.assertTrue(all("start_time" not in r.params() for r in timelines))

        # With a period the requests carry its instants in UTC, and only its
        # posts are analysed.
        service = V2Service({"Zed": [v2_post_of(p) for p in posts]})
        with harness.fake_twitter(service) as fake:
            run = harness.run_names(fake, ["zed"], "--api=v2", "--json", "--tz=Europe/Madrid",
                                    "--since=2024-01-31", "--until=2024-03-31")
        timelines = [r for r in fake.requests if r.path.endswith("/tweets")]
        self.assertGreater(len(timelines), 0)
        for request in timelines:
            self.assertEqual((request.params()["start_time"], request.params()["end_time"]),
                             ("2024-01-30T23:00:00Z", "2024-03-31T21:59:59Z"))
        kept = in_period(made_records(posts, v2=True), "Europe/Madrid",
                         datetime.date(2024, 1, 31), datetime.date(2024, 3, 31))
        self.assertLess(len(kept), len(posts))
        self.check(run, kept, "v2 Europe/Madrid 2024-01-31..2024-03-31", "Europe/Madrid")

    def test_a_v1_1_fetch_stops_at_the_first_page_older_than_the_period(self):
        posts = made_posts("Zed")
        newer = [v11_status(p) for p in posts[:12]]
        older = [v11_status(p) for p in posts[12:]]
        for since, requests in (("2023-12-01", 3), ("2024-03-31", 1)):
            with self.subTest(since=since):
                route = route_by_screen_name(
                    {"zed": [Reply(body=page_body(newer)), Reply(body=page_body(older)),
                             Reply(body=b"[]")]})
                with harness.fake_twitter(route) as fake:
                    run = harness.run_names(fake, ["zed"], "--json", f"--since={since}")
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(len(fake.requests), requests)


if __name__ == "__main__":
    harness.main()
