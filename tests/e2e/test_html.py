"""The HTML report in a real browser: the pages of both fixture archives, of
a three-account batch from the fake service, of an X and a Bluesky account
in one batch (each linked on its own network), of an --offline store and of
saved statuses full of hostile texts, each written with -o and opened from
file:// in a headless Chromium without network (browser.py). Each page logs
no error, requests nothing but itself, draws something, holds no script, no
on… attribute and no link that is not http(s) (or to the page itself), and
its tables are the JSON of the same run (--format=json), table by table, the
sections' in the order of the accounts and then, with two accounts or more,
the comparison:

    Accounts                   one row per JSON line: "@" screen_name, tweets,
                               kinds.original/reply/retweet/quote, the dates of
                               first_created_at and last_created_at, the first
                               weekday and hour of the most weekdays and hours,
                               sources[0].source
    Posts per month            months (the newest 300): month, original, reply,
                               retweet, quote
    Posts by weekday and hour  week_hours: the weekday, then its 24 counts
    Posts by weekday           weekdays: Mon…Sun and the count
    Posts by hour              hours: 00…23 and the count
    Clients                    sources: source, count (the first 20)
    Words                      words: word, count (the first 20)
    Content words              content_words: word, count (the first 20)
    Hashtags                   hashtags: hashtag, count (the first 20)
    Mentioned                  mentioned: screen_name, count
    Replied to                 replied_to: screen_name, count
    Reposted                   reposted: screen_name, count
    Domains                    domains: domain, count
    Top posts                  top_posts: text, created_at as "YYYY-MM-DD HH:MM"
                               in time_zone, likes, reposts (– when absent), id

The comparison of two archives and the one of long hostile names fit the
window at 800 and 1280 px: no name or date breaks over lines, the page does
not scroll sideways, and a table wider than the page scrolls in its own box.

An account without posts has no tables of its own. Texts are shown with the
terminal's controls, C1 controls and U+2028/U+2029 written visibly
("\\x1b", "\\u2028"), labels cut to 64 code points and post texts to 560
(the last one "…"). A member the JSON does not have yet is compared by its
table's caption and header only.

Skipped ("browser skipped: …") where no chromium is installed.
"""

from __future__ import annotations

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from zoneinfo import ZoneInfo

import browser
import harness
from fake_bluesky import BSKY_HOST, BlueskyService, made_posts
from fake_twitter import Reply
from harness import FlockscopeTestCase, fresh_statuses, page_body, route_by_screen_name

LABEL = 64
POST = 560
RANKED = 20
MONTHS = 300
WEEK = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
HOURS = [f"{h:02d}" for h in range(24)]
KINDS = ["original", "reply", "retweet", "quote"]
DASH = "\u2013"
# JavaScript's \s, which the DOM extraction folds.
JS_SPACE = re.compile("[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+")

SECTION_CAPTIONS = ["Posts per month", "Posts by weekday and hour", "Posts by weekday",
                    "Posts by hour", "Clients", "Words", "Content words", "Hashtags",
                    "Mentioned", "Replied to", "Reposted", "Domains", "Top posts"]

HOSTILE = [
    "</title><script>alert(1)</script>",
    "<img src=x onerror=alert(2)>",
    "\" onmouseover=\"alert(3)\" x=\"",
    "'><svg onload=alert(4)>",
    "line\u2028separator",
    "\x1b]0;owned\x07\x1b[31mred",
    "javascript:alert(5)",
]


def visible(text: str) -> str:
    """Controls as the page writes them."""
    out = []
    for c in text:
        code = ord(c)
        if (code < 0x20 and c not in "\t\n") or code == 0x7f:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9f or code in (0x2028, 0x2029):
            out.append(f"\\u{code:04x}")
        else:
            out.append(c)
    return "".join(out)


def shown(text, limit: int = LABEL) -> str:
    text = str(text)
    if len(text) > limit:
        text = text[:limit - 1] + "\u2026"
    return JS_SPACE.sub(" ", visible(text)).strip()


def local(created_at: str, zone: str, with_time: bool) -> str:
    when = datetime.datetime.strptime(created_at, "%a %b %d %H:%M:%S %z %Y")
    when = when.astimezone(ZoneInfo(zone)) if zone != "UTC" else when.astimezone(
        datetime.timezone.utc)
    return when.strftime("%Y-%m-%d %H:%M" if with_time else "%Y-%m-%d")


def busiest(labels: list, counts: list) -> str:
    best, most = "", 0
    for label, count in zip(labels, counts):
        if count > most:
            best, most = label, count
    return best


def ranked(rows: list, key: str) -> list:
    return [[shown(row[key]), str(row["count"])] for row in rows[:RANKED]]


def expected_tables(lines: list) -> list:
    """The tables of the page of the JSON `lines`, each {caption, header,
    rows}; rows None where the JSON lacks the member."""
    tables = []
    for line in lines:
        if line["tweets"] == 0:
            continue
        zone = line.get("time_zone", "UTC")
        get = line.get

        def table(caption, header, rows):
            tables.append({"caption": caption, "header": header, "rows": rows})

        table("Posts per month", ["month", *KINDS],
              None if get("months") is None else
              [[m["month"], *(str(m[k]) for k in KINDS)] for m in line["months"][-MONTHS:]])
        table("Posts by weekday and hour", ["weekday", *HOURS],
              None if get("week_hours") is None else
              [[day, *(str(n) for n in counts)] for day, counts in zip(WEEK, line["week_hours"])])
        table("Posts by weekday", ["weekday", "posts"],
              [[day, str(line["weekdays"][day])] for day in WEEK])
        table("Posts by hour", ["hour", "posts"],
              [[hour, str(n)] for hour, n in zip(HOURS, line["hours"])])
        table("Clients", ["client", "posts"], ranked(line["sources"], "source"))
        table("Words", ["word", "count"], ranked(line["words"], "word"))
        table("Content words", ["word", "count"],
              None if get("content_words") is None else ranked(line["content_words"], "word"))
        table("Hashtags", ["hashtag", "count"], ranked(line["hashtags"], "hashtag"))
        for caption, member, counted in (("Mentioned", "mentioned", "posts"),
                                         ("Replied to", "replied_to", "replies"),
                                         ("Reposted", "reposted", "reposts")):
            table(caption, ["account", counted],
                  None if get(member) is None else ranked(line[member], "screen_name"))
        table("Domains", ["domain", "posts"],
              None if get("domains") is None else ranked(line["domains"], "domain"))
        table("Top posts", ["post", "date", "likes", "reposts", "link"],
              None if get("top_posts") is None else
              [[shown(p["text"], POST), local(p["created_at"], zone, True),
                DASH if p.get("likes") is None else str(p["likes"]),
                DASH if p.get("reposts") is None else str(p["reposts"]), str(p["id"])]
               for p in line["top_posts"]])
    if len(lines) >= 2:
        rows = []
        for line in lines:
            zone = line.get("time_zone", "UTC")
            kinds = line.get("kinds")
            posts = line["tweets"] > 0
            hours = line["hours"]
            rows.append(["@" + shown(line["screen_name"]), str(line["tweets"]),
                         *([str(kinds[k]) for k in KINDS] if kinds else [None] * 4),
                         local(line["first_created_at"], zone, False) if posts else "",
                         local(line["last_created_at"], zone, False) if posts else "",
                         busiest(WEEK, [line["weekdays"][d] for d in WEEK]),
                         busiest(HOURS, hours),
                         shown(line["sources"][0]["source"]) if line["sources"] else ""])
        tables.append({"caption": "Accounts",
                       "header": ["account", "posts", *KINDS, "first post", "last post",
                                  "busiest weekday", "busiest hour", "main client"],
                       "rows": rows})
    return tables


# The comparison's layout as drawn: the window's and the page's widths, the
# box around the table and the table, and for each cell the lines it takes.
COMPARISON_LAYOUT = r"""
(() => {
  const table = document.querySelector("section.comparison table");
  if (table === null) return null;
  const box = table.parentElement;
  const main = document.querySelector("main").getBoundingClientRect();
  const lines = (cell) => {
    const style = getComputedStyle(cell);
    const content = cell.clientHeight - parseFloat(style.paddingTop) -
                    parseFloat(style.paddingBottom);
    return Math.round(content / parseFloat(style.lineHeight));
  };
  return {window: window.innerWidth, page: document.documentElement.scrollWidth,
          main_right: main.right, box_right: box.getBoundingClientRect().right,
          box_overflow: getComputedStyle(box).overflowX,
          box_width: box.clientWidth, box_content: box.scrollWidth,
          table_width: table.getBoundingClientRect().width,
          cells: Array.from(table.querySelectorAll("tbody tr")).map(
              (row) => Array.from(row.cells).map((cell) => [cell.textContent, lines(cell)]))};
})()
"""


class LayoutBrowser(browser.Browser):
    """A Browser whose results also hold dom["comparison"], the
    COMPARISON_LAYOUT of the page (None without a comparison)."""

    def _extract(self, session: str, expression: str = browser.DOM_EXTRACTION) -> dict:
        dom = super()._extract(session, expression)
        dom["comparison"] = super()._extract(session, COMPARISON_LAYOUT)
        return dom


def saved_status(name: str, status_id: int, created_at: str, text: str, client: str,
                 likes: int, links=()) -> dict:
    return {"created_at": created_at, "id": status_id, "id_str": str(status_id), "text": text,
            "source": f'<a href="http://example.com/" rel="nofollow">{client}</a>',
            "user": {"screen_name": name}, "favorite_count": likes, "retweet_count": 1,
            "lang": "en", "is_quote_status": False,
            "entities": {"hashtags": [], "user_mentions": [{"screen_name": HOSTILE[1]}],
                         "urls": [{"expanded_url": url} for url in links]}}


def hostile_statuses() -> list:
    """Two accounts with hostile names, clients, texts, words and links."""
    statuses, next_id = [], 9_000_000
    for account, name in enumerate(["hostile_one", HOSTILE[0]]):
        for i in range(24):
            word = HOSTILE[i % len(HOSTILE)]
            text = f"{word} {HOSTILE[0]} {HOSTILE[1]} {HOSTILE[5]} #{HOSTILE[3]} @{HOSTILE[2]} "
            statuses.append(saved_status(
                name, next_id, f"Mon Mar {i % 28 + 1:02d} {i % 24:02d}:15:00 +0000 2021", text,
                HOSTILE[(i + account) % len(HOSTILE)], 100 - i,
                links=["javascript:alert(6)", "data:text/html,<script>alert(7)</script>",
                       f"https://site.example/{HOSTILE[2]}"]))
            next_id -= 1
    return statuses


class HtmlReportTest(FlockscopeTestCase):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        chromium = browser.find_chromium()
        if not chromium:
            raise unittest.SkipTest("browser skipped: chromium not found")
        cls.scratch = Path(tempfile.mkdtemp(prefix="flockscope-e2e-html-"))
        started = time.monotonic()
        cls.browser_ = LayoutBrowser(chromium)
        print(f"browser started in {time.monotonic() - started:.2f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.browser_.close()
        shutil.rmtree(cls.scratch, True)

    def run_program(self, args, env=None) -> subprocess.CompletedProcess:
        directory = Path(tempfile.mkdtemp(prefix="run-", dir=self.scratch))
        harness.write_config(directory, harness.CREDENTIALS)
        return subprocess.run([str(harness.OPTIONS.binary), *args], cwd=directory,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              env=env or program_environment_without_service(),
                              timeout=harness.RUN_TIMEOUT)

    def reports(self, args, name: str, status: int = 0, env_for=None) -> tuple:
        """The JSON lines of `args` and the file of the same run as HTML."""
        json_run = self.run_program([*args, "--format=json"], env_for() if env_for else None)
        self.assertEqual(json_run.returncode, status, json_run.stderr)
        # Not splitlines(): U+2028 in a text is no line end.
        lines = [json.loads(line) for line in json_run.stdout.decode().split("\n") if line]
        page = self.scratch / f"{name}.html"
        html_run = self.run_program([*args, "--format=html", "-o", str(page)],
                                    env_for() if env_for else None)
        self.assertEqual(html_run.returncode, status, html_run.stderr)
        self.assertEqual(html_run.stdout, b"")
        self.assertEqual(html_run.stderr, json_run.stderr)
        return lines, page

    def assertPage(self, lines: list, page: Path) -> browser.PageResult:
        started = time.monotonic()
        result = self.browser_.open(page.as_uri())
        print(f"{page.name}: {page.stat().st_size} bytes, {len(lines)} accounts, "
              f"{time.monotonic() - started:.2f} s", file=sys.stderr)
        self.assertEqual(result.errors(), [])
        self.assertEqual(result.requests, [page.as_uri()])
        self.assertGreater(browser.distinct_pixels(result.screenshot), 20)
        dom = result.dom
        self.assertEqual((dom["scripts"], dom["handlers"], dom["unsafe_links"]), (0, 0, 0))
        expected = expected_tables(lines)
        actual = dom["tables"]
        self.assertEqual([t["caption"] for t in actual], [t["caption"] for t in expected])
        missing = set()
        for want, got in zip(expected, actual):
            self.assertEqual(got["header"], want["header"], want["caption"])
            if want["rows"] is None:
                missing.add(want["caption"])
                continue
            rows = want["rows"]
            if want["caption"] == "Accounts":  # cells the JSON cannot give yet
                got_rows = [[g for g, w in zip(row, wrow) if w is not None]
                            for row, wrow in zip(got["rows"], rows)]
                rows = [[w for w in row if w is not None] for row in rows]
                self.assertEqual(len(got["rows"]), len(rows))
                self.assertEqual(got_rows, rows, want["caption"])
            else:
                self.assertEqual(got["rows"], rows, want["caption"])
        if missing:
            print(f"  not yet in the JSON: {sorted(missing)}", file=sys.stderr)
        return result

    def test_fixture_archives(self):
        for name in ("alrocar", "lumeninferius"):
            with self.subTest(name):
                archive = Path(harness.OPTIONS.data).resolve() / "archives" / name
                lines, page = self.reports([f"--archive={archive}"], name)
                self.assertEqual(len(lines), 1)
                self.assertGreater(lines[0]["tweets"], 0)
                self.assertLess(page.stat().st_size, 400 * 1024)
                self.assertPage(lines, page)
                # The account and its top posts link to the network they are on.
                links = set(re.findall(r'href="https://x\.com/([^"]*)"',
                                       page.read_text(encoding="utf-8").lower()))
                self.assertIn(name, links)
                for post in lines[0]["top_posts"]:
                    self.assertIn(f'{name}/status/{post["id"]}', links)

    def test_three_account_batch_from_the_service(self):
        statuses = fresh_statuses(600, seed=11)
        fakes = []

        def environment():
            scripts = {"alpha": [Reply(body=page_body(statuses[:200]))],
                       "beta": [Reply(body=page_body(statuses[200:400]))],
                       "broken": [Reply(status=500, body=b"upstream timeout")]}
            fake = harness.fake_twitter(route_by_screen_name(scripts))
            fake.__enter__()
            fakes.append(fake)
            return harness.program_environment(fake)

        try:
            lines, page = self.reports(["--pages=1", "alpha", "beta", "broken"], "batch",
                                       status=1, env_for=environment)
        finally:
            for fake in fakes:
                fake.__exit__(None, None, None)
        self.assertEqual([line["screen_name"] for line in lines], ["alpha", "beta", "broken"])
        self.assertIsNotNone(lines[2]["error"])
        text = page.read_text(encoding="utf-8")
        self.assertIn('<p class="notice" role="alert"><strong>Error:</strong> ', text)
        self.assertPage(lines, page)

    def test_x_and_bluesky_accounts_in_one_page(self):
        statuses = fresh_statuses(200, seed=12)
        fakes = []

        def environment():
            route = route_by_screen_name({"alpha": [Reply(body=page_body(statuses)),
                                                    Reply(body=b"[]")]})
            service = BlueskyService({"alice.bsky.social": made_posts("alice.bsky.social", 120)})
            fake = harness.fake_twitter(route, hosts={BSKY_HOST: service})
            fake.__enter__()
            fakes.append(fake)
            return harness.program_environment(fake)

        try:
            lines, page = self.reports(["alice.bsky.social", "alpha"], "networks",
                                       env_for=environment)
        finally:
            for fake in fakes:
                fake.__exit__(None, None, None)
        self.assertEqual([(line["screen_name"], line["network"]) for line in lines],
                         [("alice.bsky.social", "bluesky"), ("alpha", "x")])
        self.assertPage(lines, page)
        text = page.read_text(encoding="utf-8")
        for post in lines[0]["top_posts"]:
            self.assertRegex(text, r'href="https://bsky\.app/profile/[a-z.]+/post/[a-z2-7]{13}"'
                             r' rel="noopener noreferrer">' + post["id"] + "<")

    def test_offline_store(self):
        store = self.scratch / "posts.sqlite"
        archive = Path(harness.OPTIONS.data).resolve() / "archives" / "lumeninferius"
        first = self.run_program([f"--archive={archive}", f"--store={store}", "--json"])
        self.assertEqual(first.returncode, 0, first.stderr)
        name = json.loads(first.stdout)["screen_name"]
        lines, page = self.reports([f"--store={store}", "--offline", name, "nobody"], "offline")
        self.assertEqual([line["tweets"] > 0 for line in lines], [True, False])
        self.assertPage(lines, page)

    def test_hostile_texts_are_only_text(self):
        saved = self.scratch / "hostile.jsonl"
        saved.write_text("".join(json.dumps(s) + "\n" for s in hostile_statuses()),
                         encoding="utf-8")
        lines, page = self.reports([f"--input={saved}"], "hostile")
        self.assertEqual([line["screen_name"] for line in lines], ["hostile_one", HOSTILE[0]])
        result = self.assertPage(lines, page)
        cells = {cell for table in result.dom["tables"] for row in table["rows"] for cell in row}
        # Words (texts are cut into words at spaces) and a name, as text.
        for text in (HOSTILE[0], "onerror=alert(2)>", HOSTILE[4], HOSTILE[5], "javascript:alert(5)"):
            self.assertIn(shown(text), cells, text)
        self.assertIn("@" + shown(HOSTILE[0]), cells)  # a name
        self.assertEqual(result.dom["title"], "Flockscope: 2 accounts")
        # Only the https link of the posts and the profile of the clean name
        # are links.
        self.assertGreater(result.dom["links"], 0)

    def open_at_width(self, page: Path, width: int) -> browser.PageResult:
        saved = browser.VIEWPORT_WIDTH
        browser.VIEWPORT_WIDTH = width
        try:
            return self.browser_.open(page.as_uri())
        finally:
            browser.VIEWPORT_WIDTH = saved

    def assertComparisonFits(self, page: Path, rows: int) -> None:
        for width in (800, 1280):
            with self.subTest(page=page.name, width=width):
                layout = self.open_at_width(page, width).dom["comparison"]
                self.assertIsNotNone(layout)
                self.assertEqual(layout["window"], width)
                cells = layout["cells"]
                self.assertEqual(len(cells), rows)
                # Every cell on one line: no name or date broken up.
                self.assertEqual([[c for c in row if c[1] != 1] for row in cells],
                                 [[]] * rows)
                # The page does not scroll sideways; the box ends with the page.
                self.assertLessEqual(layout["page"], width)
                self.assertLessEqual(layout["box_right"], layout["main_right"] + 0.5)
                if layout["table_width"] > layout["box_width"] + 0.5:
                    self.assertIn(layout["box_overflow"], ("auto", "scroll"))
                    self.assertGreater(layout["box_content"], layout["box_width"])

    def test_the_comparison_fits_the_window(self):
        store = self.scratch / "two-archives.sqlite"
        names = []
        for name in ("alrocar", "lumeninferius"):
            archive = Path(harness.OPTIONS.data).resolve() / "archives" / name
            run = self.run_program([f"--archive={archive}", f"--store={store}", "--json"])
            self.assertEqual(run.returncode, 0, run.stderr)
            names.append(json.loads(run.stdout)["screen_name"])
        lines, page = self.reports([f"--store={store}", "--offline", *names], "two-archives")
        self.assertPage(lines, page)
        self.assertComparisonFits(page, 2)
        # Long names: the table is wider than the page at 800 px and scrolls.
        saved = self.scratch / "long-names.jsonl"
        statuses = hostile_statuses()
        for status in statuses[:24]:
            status["user"]["screen_name"] = "a_rather_long_screen_name_" * 3
        saved.write_text("".join(json.dumps(s) + "\n" for s in statuses), encoding="utf-8")
        lines, page = self.reports([f"--input={saved}"], "long-names")
        self.assertPage(lines, page)
        self.assertComparisonFits(page, 2)
        wide = self.open_at_width(page, 800).dom["comparison"]
        self.assertGreater(wide["box_content"], wide["box_width"])

    def test_print_shows_every_table(self):
        archive = Path(harness.OPTIONS.data).resolve() / "archives" / "lumeninferius"
        page = self.scratch / "print.html"
        run = self.run_program([f"--archive={archive}", "--format=html", "-o", str(page)])
        self.assertEqual(run.returncode, 0, run.stderr)
        screen = self.browser_.open(page.as_uri(), media="screen")
        printed = self.browser_.open(page.as_uri(), media="print")
        dark = self.browser_.open(page.as_uri(), color_scheme="dark")
        for result in (screen, printed, dark):
            self.assertEqual(result.errors(), [])
            self.assertGreater(browser.distinct_pixels(result.screenshot), 20)
        # The tables folded on screen unfold in print: the page grows.
        self.assertGreater(printed.dom["height"], screen.dom["height"] * 1.5)
        self.assertNotEqual(dark.screenshot, screen.screenshot)

    def test_a_failed_run_leaves_the_file_as_it_was(self):
        page = self.scratch / "kept.html"
        page.write_text("before", encoding="utf-8")
        missing = self.scratch / "no-such-archive.zip"
        run = self.run_program([f"--archive={missing}", "--format=html", "-o", str(page)])
        self.assertEqual(run.returncode, 1)
        self.assertEqual(page.read_text(encoding="utf-8"), "before")
        self.assertEqual(sorted(p.name for p in self.scratch.glob(".kept.html.*")), [])


def program_environment_without_service() -> dict:
    """The caller's environment with every proxy pointed at a port where
    nothing listens: runs that need no service make no connection."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    for name in ("HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"):
        env[name] = "http://127.0.0.1:9"
    return env


if __name__ == "__main__":
    harness.main()
