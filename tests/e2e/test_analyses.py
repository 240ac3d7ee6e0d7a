"""flockscope end to end: the activity's members of the JSON line (kinds,
months, week hours, accounts replied to, mentioned and reposted, domains,
top posts, languages, content words), the time zone (--tz) and the period
(--since, --until).

Every member is derived here, in Python, from what the account's posts are
made of: the fixture archives' own JSON files, or the made-up posts the fake
service sends. The stop words are read from the same licensed lists the
program is built with (Lingua::StopWords, Debian's liblingua-stopwords-perl),
straight from their Perl modules."""

from __future__ import annotations

import collections
import datetime
import json
import re
import unicodedata
from pathlib import Path
from zoneinfo import ZoneInfo

import harness
from fake_twitter import MadePost, Reply, V2Service, v11_status, v2_post_of
from harness import FlockscopeTestCase, page_body, route_by_screen_name, run_offline
from test_batch import ACTIVITY_MEMBERS, WEEK, json_lines
from test_saved import archive_kept, fixture

FIXTURES = ("alrocar", "lumeninferius")
RUN_WITH_HELP = "Run with --help for more information.\n"
STOP_WORD_DIR = Path("/usr/share/perl5/Lingua/StopWords")
UTC = datetime.timezone.utc
POST_LINK = re.compile(r"https://(twitter|x)\.com/[A-Za-z0-9_]+/status/[0-9]+([?#].*)?")
WHITE_SPACE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}
ENTITY_START = re.compile(r"&[A-Za-z0-9#]{1,9};")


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


def kind_of(record: dict) -> str:
    if record["repost"]:
        return "retweet"
    if record.get("reply", bool(record["reply_to"])):
        return "reply"
    return "quote" if record["quote"] else "original"


def reposted_name(text: str) -> str:
    if not text.startswith("RT @") or ":" not in text[4:]:
        return ""
    return text[4:text.index(":", 4)]


# ---------------------------------------------------------------------------
# The analyses, derived
# ---------------------------------------------------------------------------


def local_time(created_at: str, zone: str) -> datetime.datetime:
    when = datetime.datetime.strptime(created_at, "%a %b %d %H:%M:%S %z %Y")
    return when.astimezone(UTC if zone == "UTC" else ZoneInfo(zone))


def name_rows(names_newest_first: list[str], self_name: str) -> list[dict]:
    counts, shown = collections.Counter(), {}
    for name in names_newest_first:
        key = name.lower()
        if not name or key == self_name.lower():
            continue
        counts[key] += 1
        shown.setdefault(key, name)
    order = sorted(counts, key=lambda k: (-counts[k], k))[:20]
    return [{"screen_name": shown[k], "count": counts[k]} for k in order]


def link_domain(url: str) -> str:
    if "://" not in url:
        return ""
    rest = url[url.index("://") + 3:]
    authority = re.split(r"[/?#]", rest, maxsplit=1)[0]
    host = authority.rsplit("@", 1)[-1].split(":", 1)[0]
    host = "".join(c.lower() if "A" <= c <= "Z" else c for c in host)
    return host[4:] if host.startswith("www.") else host


def stop_lists() -> dict[str, set[str]]:
    lists = {}
    for module in sorted(STOP_WORD_DIR.glob("*.pm")):
        source = module.read_text(encoding="utf-8")
        body = source[source.index("sub _stopwords"):]
        words = re.search(r"qw\((.*?)\)", body, re.S)[1].split()
        lists[module.stem.lower()] = set(words)
    return lists


def list_code(lang: str, lists) -> str | None:
    code = re.split(r"[-_]", lang, maxsplit=1)[0]
    code = "".join(c.lower() if "A" <= c <= "Z" else c for c in code)
    code = {"in": "id", "nb": "no", "nn": "no"}.get(code, code)
    return code if code in lists else None


def is_punct(c: str) -> bool:
    return unicodedata.category(c).startswith("P")


def entity_at_end(part: str) -> int:
    at = part.rfind("&")
    if at < 0 or not part.endswith(";"):
        return 0
    found = ENTITY_START.match(part, at)
    return len(part) - at if found and found.end() == len(part) else 0


def word_of(part: str) -> str | None:
    while True:
        found = ENTITY_START.match(part)
        if found:
            part = part[found.end():]
            continue
        if not part or part[0] in "@#" or not is_punct(part[0]):
            break
        part = part[1:]
    if not part or part[0] in "@#" or part[:4].lower() == "http" and part[:4].isascii():
        return None
    while True:
        entity = entity_at_end(part)
        if entity:
            part = part[:-entity]
            continue
        if not part:
            return None
        if not is_punct(part[-1]):
            break
        part = part[:-1]
    if part.isascii():
        if len(part) < 2 or not re.search(r"[A-Za-z]", part):
            return None
        return part.lower()
    if len(part) < 2 or not any(c.isalpha() for c in part):
        return None
    return part.lower()


def words_of_piece(piece: str) -> list[str]:
    parts, current = [], ""
    for c in piece:
        if c in WHITE_SPACE:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return [w for w in (word_of(p) for p in parts if p) if w is not None]


def content_words(records: list[dict], lists) -> list[dict]:
    posts_by_lang = collections.Counter(r["lang"] for r in records if not r["repost"])
    with_list = [(lang, n) for lang, n in posts_by_lang.items() if list_code(lang, lists)]
    fallback = "en"
    if with_list:
        fallback = min(with_list, key=lambda e: (-e[1], list_code(e[0], lists)))
        fallback = list_code(fallback[0], lists)
    counts = collections.Counter()
    for record in records:
        if record["repost"]:
            continue
        stop = lists[list_code(record["lang"], lists) or fallback]
        for piece in record["text"].split(" "):
            for word in words_of_piece(piece):
                if word not in stop:
                    counts[word] += 1
    order = sorted((w for w, n in counts.items() if n >= 2), key=lambda w: (-counts[w], w))
    return [{"word": w, "count": counts[w]} for w in order[:30]]


def expected_activity(records: list[dict], self_name: str, zone: str = "UTC") -> dict:
    """Every member of the activity of `records` (newest first)."""
    kinds = collections.Counter(kind_of(r) for r in records)
    by_month = collections.defaultdict(collections.Counter)
    week_hours = [[0] * 24 for _ in range(7)]
    for record in records:
        local = local_time(record["created_at"], zone)
        by_month[(local.year, local.month)][kind_of(record)] += 1
        week_hours[local.weekday()][local.hour] += 1
    months = []
    if by_month:
        (year, month), last = min(by_month), max(by_month)
        while (year, month) <= last:
            counts = by_month[(year, month)]
            months.append({"month": f"{year:04d}-{month:02d}",
                           **{k: counts[k] for k in ("original", "reply", "retweet", "quote")}})
            year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    others = [r for r in records if not r["repost"]]
    mentioned = []
    for record in others:
        seen = set()
        for name in record["mentions"]:
            if name.lower() not in seen:
                seen.add(name.lower())
                mentioned.append(name)
    domains = collections.Counter()
    for record in others:
        domains.update({d for d in map(link_domain, record["links"]) if d})
    ranked = sorted((r for r in others if r["likes"] is not None or r["reposts"] is not None),
                    key=lambda r: (-(r["likes"] if r["likes"] is not None else -1),
                                   -(r["reposts"] if r["reposts"] is not None else -1), -r["id"]))
    languages = collections.Counter(r["lang"] for r in records if r["lang"])
    return {
        "time_zone": zone,
        "kinds": {k: kinds[k] for k in ("original", "reply", "retweet", "quote")},
        "months": months,
        "week_hours": week_hours,
        "replied_to": name_rows([r["reply_to"] for r in records if kind_of(r) == "reply"],
                                self_name),
        "mentioned": name_rows(mentioned, self_name),
        "reposted": name_rows([reposted_name(r["text"]) for r in records if r["repost"]],
                              self_name),
        "domains": [{"domain": d, "count": domains[d]}
                    for d in sorted(domains, key=lambda d: (-domains[d], d))[:20]],
        "top_posts": [{"id": str(r["id"]), "created_at": r["created_at"], "text": r["text"],
                       "likes": r["likes"], "reposts": r["reposts"]} for r in ranked[:5]],
        "languages": [{"lang": code, "count": languages[code]}
                      for code in sorted(languages, key=lambda c: (-languages[c], c))],
        "content_words": content_words(records, stop_lists()),
    }


def one_line(test: FlockscopeTestCase, stdout: str) -> dict:
    """The whole JSON object of a run of one account."""
    json_lines(test, stdout, 1)  # the members in their order
    return json.loads(stdout)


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

    def run_archive(self, name: str, *options: str) -> harness.OfflineRun:
        run = run_offline([f"--archive={fixture(name)}", *options])
        self.assertEqual(run.connections, 0)
        self.assertEqual((run.status, run.stderr), (0, ""), run.stderr)
        return run

    def test_the_derived_activity_counts_what_the_fixtures_hold(self):
        user, records = self.fixtures["alrocar"]
        activity = expected_activity(records, user)
        self.assertEqual(len(records), 1218)
        self.assertTrue(all(activity["kinds"][k] > 0 for k in activity["kinds"]), activity["kinds"])
        # Months without posts are listed with zeros.
        self.assertTrue(any(sum(m[k] for k in activity["kinds"]) == 0
                            for m in activity["months"]))
        for member in ("replied_to", "mentioned", "domains"):
            self.assertEqual(len(activity[member]), 20, member)
        self.assertGreater(len(activity["reposted"]), 5)
        self.assertEqual(len(activity["top_posts"]), 5)
        self.assertGreater(len(activity["languages"]), 5)
        self.assertEqual(len(activity["content_words"]), 30)
        # The account itself is in the posts' mentions, and left out.
        self.assertTrue(any(user.lower() in map(str.lower, r["mentions"]) for r in records))

    def test_every_member_of_both_fixtures(self):
        for name in FIXTURES:
            user, records = self.fixtures[name]
            for zone in ("UTC", "Europe/Madrid", "America/Los_Angeles"):
                with self.subTest(archive=name, zone=zone):
                    options = ["--json"] + ([] if zone == "UTC" else [f"--tz={zone}"])
                    value = one_line(self, self.run_archive(name, *options).stdout)
                    expected = expected_activity(records, user, zone)
                    for member in ACTIVITY_MEMBERS:
                        self.assertEqual(value[member], expected[member], member)
                    # The report's weekdays and hours are those of the zone.
                    week_hours = expected["week_hours"]
                    self.assertEqual(value["weekdays"],
                                     {day: sum(week_hours[i]) for i, day in enumerate(WEEK)})
                    self.assertEqual(value["hours"], [sum(d[h] for d in week_hours)
                                                      for h in range(24)])

    def test_the_period_chooses_the_posts_in_the_zone(self):
        user, records = self.fixtures["alrocar"]
        zone = "Europe/Madrid"
        days = sorted({local_time(r["created_at"], zone).date() for r in records})
        since, until = days[len(days) // 3], days[2 * len(days) // 3]
        cases = [(since, None), (None, until), (since, until), (until, until)]
        for first, last in cases:
            with self.subTest(since=first, until=last):
                kept = [r for r in records
                        if (first is None or local_time(r["created_at"], zone).date() >= first)
                        and (last is None or local_time(r["created_at"], zone).date() <= last)]
                self.assertGreater(len(kept), 0)
                self.assertLess(len(kept), len(records))
                options = ["--json", f"--tz={zone}"]
                options += [f"--since={first}"] if first else []
                options += [f"--until={last}"] if last else []
                value = one_line(self, self.run_archive("alrocar", *options).stdout)
                self.assertEqual(value["tweets"], len(kept))
                self.assertEqual(value["first_created_at"], kept[-1]["created_at"])
                self.assertEqual(value["last_created_at"], kept[0]["created_at"])
                expected = expected_activity(kept, user, zone)
                for member in ACTIVITY_MEMBERS:
                    self.assertEqual(value[member], expected[member], member)
        # A period without posts: an account without tweets.
        run = self.run_archive("alrocar", "--since=1990-01-01", "--until=1990-12-31")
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
    def check(self, run, records, name, zone):
        self.assertEqual((run.status, run.stderr), (0, ""), run.stderr)
        value = one_line(self, run.stdout)
        self.assertEqual(value["tweets"], len(records))
        expected = expected_activity(records, name, zone)
        self.assertGreater(len(expected["replied_to"]), 1)
        self.assertGreater(len(expected["content_words"]), 2)
        for member in ACTIVITY_MEMBERS:
            self.assertEqual(value[member], expected[member], member)

    def test_a_v1_1_account(self):
        posts = made_posts("Zed")
        body = page_body([v11_status(p) for p in posts])
        for zone in ("UTC", "America/Los_Angeles"):
            with self.subTest(zone=zone):
                route = route_by_screen_name({"zed": [Reply(body=body), Reply(body=b"[]")]})
                with harness.fake_twitter(route) as fake:
                    run = harness.run_names(fake, ["zed"], "--json", f"--tz={zone}")
                self.check(run, made_records(posts, v2=False), "zed", zone)

    def test_a_v2_account_and_its_period(self):
        posts = made_posts("Zed")
        service = V2Service({"Zed": [v2_post_of(p) for p in posts]})
        with harness.fake_twitter(service) as fake:
            run = harness.run_names(fake, ["zed"], "--api=v2", "--json", "--tz=Europe/Madrid")
        self.check(run, made_records(posts, v2=True), "zed", "Europe/Madrid")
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
        kept = [r for r in made_records(posts, v2=True)
                if datetime.date(2024, 1, 31)
                <= local_time(r["created_at"], "Europe/Madrid").date()
                <= datetime.date(2024, 3, 31)]
        self.assertLess(len(kept), len(posts))
        self.check(run, kept, "zed", "Europe/Madrid")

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
