"""Peak memory of the flockscope binary for the costliest answers the
service can send within the program's limits (bodies up to 4 MiB, at most
1000 statuses an answer): a page filled with empty statuses, and pages
whose texts are all distinct short hashtags, the input that makes the
report's word and hashtag tables largest. One page may take at most
256 MiB of resident memory, a whole run of three pages 512 MiB. The HTML
page of 20,000 saved accounts of 10 statuses each takes at most 1.2 times
the memory of the same run's JSON Lines and 64 MiB, and it is written whole
under an address space limited to that much.

Peak RSS comes from GNU time (/usr/bin/time), which forks and execs the
binary itself, so that the peak of this Python process is not counted.
Skipped when GNU time is not installed; under AddressSanitizer the
sessions run but the peak is not compared, as the sanitizer's own memory
dominates it."""

from __future__ import annotations

import dataclasses
import itertools
import json
import mmap
import re
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Iterator

import harness
from fake_twitter import Reply
from harness import (MENU, QUIT, FlockscopeTestCase, no_tweets, route_by_screen_name,
                     run_flockscope, startup)

SCREEN_NAME = "memory_e2e"
MIB = 1 << 20
BODY_LIMIT = 4 * MIB
PAGE_PEAK = 256 * MIB
RUN_PEAK = 512 * MIB
GNU_TIME = Path("/usr/bin/time")

# The page of many saved accounts: so many accounts of so many statuses,
# and the page's bound (kHtmlFrameBound, kHtmlSectionBound and
# kHtmlComparisonRowBound in reportHtml.h).
MANY_ACCOUNTS = 20_000
STATUSES_EACH = 10
PAGE_FRAME = 16 * 1024
PAGE_PER_ACCOUNT = 400 * 1024 + 8 * 1024

# Saved statuses of one vocabulary: the two lengths of file whose peaks are
# compared, and the most the peak may grow by for each status more.
SLOPE_ACCOUNTS = 3
SLOPE_STATUSES = (20_000, 80_000)
SLOPE_BYTES_PER_STATUS = 64

# Archives of bench/make_archive.py: the two sizes whose peaks are compared,
# and the most the peak may grow by for each post more (the posts of a long
# post's second and the versions of edit chains, some 4 in 100, are held to
# the end; a post kept takes some 800).
ARCHIVE_POSTS = (20_000, 80_000)
ARCHIVE_BYTES_PER_POST = 320
MAKE_ARCHIVE = Path(__file__).resolve().parents[2] / "bench" / "make_archive.py"

# Printable ASCII that JSON strings carry unescaped, without the blank, which
# cuts words, and "#", which the hashtag words hold once each.
ALPHABET = [chr(c) for c in range(0x21, 0x7F) if chr(c) not in '"\\#']


def distinct_hashtags() -> Iterator[str]:
    """Distinct words that each contain one "#", shortest first: every one
    is counted both as a word and as a hashtag."""
    for length in itertools.count(2):
        for at in range(length + 1):
            for rest in itertools.product(ALPHABET, repeat=length):
                yield "".join(rest[:at]) + "#" + "".join(rest[at:])


def hashtag_page(words: Iterator[str], first_id: int, statuses: int) -> tuple[bytes, int]:
    """A body just under the limit of `statuses` statuses whose texts are
    distinct hashtags; returns it and the number of words it holds."""
    overhead = len(json.dumps([{"id": first_id, "created_at": "Mon Jun 03 10:00:00 +0000 2024",
                                "source": '<a href="x">web</a>', "text": ""}]))
    per_status = (BODY_LIMIT - 4096) // statuses - overhead
    page, count = [], 0
    for k in range(statuses):
        text, size = [], 0
        while True:
            word = next(words)
            if size + len(word) + 1 > per_status:
                break
            text.append(word)
            size += len(word) + 1
        count += len(text)
        page.append({"id": first_id - k, "created_at": "Mon Jun 03 10:00:00 +0000 2024",
                     "source": '<a href="x">web</a>', "text": " ".join(text)})
    body = json.dumps(page, separators=(",", ":")).encode("ascii")
    assert BODY_LIMIT - 2 * MIB < len(body) <= BODY_LIMIT, len(body)
    return body, count


def one_word_page(first_id: int) -> bytes:
    """A body just under the limit whose 200 statuses repeat one word: the
    statuses hold all of it, their report costs next to nothing."""
    text = " ".join(["a"] * ((BODY_LIMIT - 64 * 1024) // 200 // 2))
    page = [{"id": first_id - k, "created_at": "Mon Jun 03 10:00:00 +0000 2024",
             "source": '<a href="x">web</a>', "text": text} for k in range(200)]
    body = json.dumps(page, separators=(",", ":")).encode("ascii")
    assert BODY_LIMIT - MIB < len(body) <= BODY_LIMIT, len(body)
    return body


def empty_statuses_page() -> bytes:
    """The most records a body under the limit can hold: [{},{},...]."""
    body = b"[" + b",".join([b"{}"] * ((BODY_LIMIT - 2) // 3)) + b"]"
    assert len(body) <= BODY_LIMIT
    return body


def write_many_accounts(path: Path) -> None:
    """MANY_ACCOUNTS accounts of STATUSES_EACH statuses each as JSON Lines:
    the fixture statuses in turn, each under a fresh id and its account's
    user, as a search over many accounts saves them."""
    templates = []
    for status in harness.fixture_statuses():
        status = dict(status, id=0, id_str="@ID@", user="@USER@")
        templates.append(json.dumps(status, ensure_ascii=False).replace('"id": 0', '"id": @ID@'))
    next_id = 1_398_765_432_109_876_543
    with path.open("w", encoding="utf-8") as out:
        for account in range(MANY_ACCOUNTS):
            user = json.dumps({"id": 10_000 + account, "id_str": str(10_000 + account),
                               "screen_name": f"account{account:05d}",
                               "name": f"Account {account}"})
            for k in range(STATUSES_EACH):
                line = templates[(account * STATUSES_EACH + k) % len(templates)]
                out.write(line.replace("@ID@", str(next_id)).replace('"@USER@"', user) + "\n")
                next_id -= 1_000_003


def write_one_vocabulary(path: Path, statuses: int) -> None:
    """`statuses` statuses of SLOPE_ACCOUNTS accounts as JSON Lines: the
    fixture statuses in turn, each under a fresh id, so that files of any
    length hold one vocabulary and their counts are of one size; one status
    in 100 is saved a second time, some lines later."""
    templates = []
    for status in harness.fixture_statuses():
        status = dict(status, id=0, id_str="@ID@", user="@USER@")
        templates.append(json.dumps(status, ensure_ascii=False).replace('"id": 0', '"id": @ID@'))
    users = [json.dumps({"id": 20_000 + a, "id_str": str(20_000 + a),
                         "screen_name": f"slope{a}", "name": f"Slope {a}"})
             for a in range(SLOPE_ACCOUNTS)]
    next_id = 1_398_765_432_109_876_543
    again = []
    with path.open("w", encoding="utf-8") as out:
        for k in range(statuses):
            line = templates[k % len(templates)].replace("@ID@", str(next_id)).replace(
                '"@USER@"', users[k % SLOPE_ACCOUNTS])
            out.write(line + "\n")
            if k % 100 == 7:
                again.append(line)
            if len(again) > 5:
                out.write(again.pop(0) + "\n")
            next_id -= 1_000_003
        out.writelines(line + "\n" for line in again)


def peak_of(args: list, rss_file: Path, limit: int = 0) -> tuple:
    """The offline run of `args` and its peak RSS in bytes; with `limit`,
    its address space is limited to that many bytes."""
    wrapper = [str(GNU_TIME), "-f", "%M", "-o", str(rss_file)]
    if limit:
        wrapper += ["sh", "-c", f'ulimit -v {limit // 1024} && exec "$0" "$@"']
    run = harness.run_offline(args, timeout=300, wrapper=wrapper)
    return run, int(rss_file.read_text().split()[-1]) * 1024

# Live runs of one vocabulary: the depths (--pages) whose peaks are compared,
# and the most the peak may grow by for each status more. A post held until
# its account is reported takes some 1,300 bytes; what grows without them is
# the set of ids seen and the store's page cache.
LIVE_PAGES = (2, 16)
LIVE_BYTES_PER_STATUS = 512


def repeating_pages(pages: int) -> list[list[dict]]:
    """`pages` pages of 200 statuses as the service sends them for max_id
    paging, each of the same 200 fixture statuses (under fresh ids, newest
    first), so that every page costs as much to read as the others."""
    fixtures = harness.fixture_statuses()[:199]
    statuses = harness.fresh_statuses(199 * pages + 1)
    for k, status in enumerate(statuses):
        copy = dict(fixtures[k % 199], id=status["id"])
        if "id_str" in copy:
            copy["id_str"] = str(status["id"])
        statuses[k] = copy
    return harness.seam_pages(statuses, pages)


def live_peak(scripts: dict, args: list, rss_file: Path) -> tuple:
    """The batch run of `args` against a fake that answers `scripts`, and
    its peak RSS in bytes."""
    with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
        run = run_flockscope(fake, "", timeout=300, args=args,
                             wrapper=[str(GNU_TIME), "-f", "%M", "-o", str(rss_file)])
    return run, int(rss_file.read_text().split()[-1]) * 1024


@dataclasses.dataclass
class Case:
    label: str
    pages: int               # pages of distinct hashtags; 0: one page of empty statuses
    statuses: int = 0        # statuses per page of hashtags
    peak: int = PAGE_PEAK


# The most statuses a page can hold, for the decoder, against one page's
# bound; the most distinct words, for the report, against a run's bound: a
# run of three such pages holds what one costs and more, as the report's
# tables grow with every page.
CASES = [
    Case("one page of 1.4 million empty statuses", 0),
    Case("three pages of 1000 statuses of distinct hashtags", 3, statuses=1000, peak=RUN_PEAK),
]


class PeakMemoryTest(FlockscopeTestCase):

    def setUp(self):
        if not GNU_TIME.is_file():
            self.skipTest("memory skipped: GNU time (/usr/bin/time) is not installed")

    def test_costliest_answers_stay_under_the_memory_bounds(self):
        sanitized = harness.has_address_sanitizer(harness.OPTIONS.binary)
        for case in CASES:
            with self.subTest(case.label):
                words = distinct_hashtags()
                if case.pages == 0:
                    bodies, counted = [empty_statuses_page()], 0
                else:
                    made = [hashtag_page(words, 10**18 - k * 10**6, case.statuses)
                            for k in range(case.pages)]
                    bodies, counted = [b for b, _ in made], sum(n for _, n in made)
                replies = [Reply(body=body, gzip=True) for body in bodies] + [Reply(body=b"[]")]
                with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
                    rss_file = Path(directory) / "maxrss"
                    with harness.fake_twitter(replies) as fake:
                        run = run_flockscope(fake, f"1\n{SCREEN_NAME}\n0\n", timeout=300,
                                             wrapper=[str(GNU_TIME), "-f", "%M", "-o",
                                                      str(rss_file)])
                        requests = len(fake.requests)
                    peak = int(rss_file.read_text().split()[-1]) * 1024
                print(f"\n  {case.label}: peak RSS {peak / MIB:.1f} MiB "
                      f"(bound {case.peak // MIB} MiB), {run.elapsed:.1f} s", end="", flush=True)

                self.assertEqual(run.status, 3, run.stderr[-2000:])
                self.assertTrue(run.stdout.startswith(startup() + MENU), run.stdout[:300])
                self.assertTrue(run.stdout.endswith(MENU + QUIT), run.stdout[-300:])
                if case.pages == 0:
                    self.assertEqual(run.stderr, "error: answer holds more than 1000 statuses\n")
                    self.assertEqual(run.stdout, startup() + MENU + no_tweets(SCREEN_NAME)
                                     + MENU + QUIT)
                    self.assertEqual(requests, 1)
                else:
                    self.assertEqual(run.stderr, "")
                    self.assertIn(f"Word frequency (more than 10 times):\n{counted}\n",
                                  run.stdout)
                    self.assertIn(f"\nTotal of {case.pages * case.statuses} tweets analyzed\n",
                                  run.stdout)
                    self.assertEqual(requests, min(case.pages + 1, 3))
                if not sanitized:
                    self.assertLess(peak, case.peak)

    def test_a_batch_holds_little_besides_the_account_it_reports(self):
        """The first account's pages are the costliest to report; fifteen
        more accounts with three full pages each are fetched meanwhile and
        wait their turn. All of it stays within one run's bound."""
        words = distinct_hashtags()
        costly = [hashtag_page(words, 10**18 - k * 10**6, 1000)[0] for k in range(3)]
        big = [one_word_page(10**17 - k * 10**6) for k in range(3)]
        names = ["costly"] + [f"held{n}" for n in range(15)]
        scripts = {"costly": [Reply(body=b, gzip=True) for b in costly]}
        for name in names[1:]:
            scripts[name] = [Reply(body=b, gzip=True) for b in big]
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
            rss_file = Path(directory) / "maxrss"
            with harness.fake_twitter(route_by_screen_name(scripts)) as fake:
                run = run_flockscope(fake, "", timeout=300, args=["--json", *names],
                                     wrapper=[str(GNU_TIME), "-f", "%M", "-o", str(rss_file)])
            peak = int(rss_file.read_text().split()[-1]) * 1024
        print(f"\n  a batch of 16 accounts of three full pages: peak RSS {peak / MIB:.1f} MiB "
              f"(bound {RUN_PEAK // MIB} MiB), {run.elapsed:.1f} s", end="", flush=True)
        self.assertEqual(run.status, 0, run.stderr[-2000:])
        lines = run.stdout.splitlines()
        self.assertEqual([json.loads(line)["tweets"] for line in lines], [3000] + [600] * 15)
        if not harness.has_address_sanitizer(harness.OPTIONS.binary):
            self.assertLess(peak, RUN_PEAK)

    def test_the_page_of_many_accounts_takes_little_more_than_their_json(self):
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
            saved = Path(directory) / "many.jsonl"
            write_many_accounts(saved)
            rss_file = Path(directory) / "maxrss"
            json_file, page = Path(directory) / "many.json", Path(directory) / "many.html"
            run, json_peak = peak_of([f"--input={saved}", "--json", "-o", str(json_file)],
                                     rss_file)
            self.assertEqual(run.status, 0, run.stderr[-2000:])
            with json_file.open("rb") as lines:
                self.assertEqual(sum(1 for _ in lines), MANY_ACCOUNTS)
            bound = int(1.2 * json_peak) + 64 * MIB
            # The sanitizer's shadow memory needs an address space of its own.
            sanitized = harness.has_address_sanitizer(harness.OPTIONS.binary)
            run, page_peak = peak_of([f"--input={saved}", "--format=html", "-o", str(page)],
                                     rss_file, limit=0 if sanitized else bound)
            size = page.stat().st_size if page.exists() else 0
            print(f"\n  {MANY_ACCOUNTS} accounts of {STATUSES_EACH} statuses: JSON peak RSS "
                  f"{json_peak / MIB:.1f} MiB, HTML {page_peak / MIB:.1f} MiB (bound "
                  f"{bound / MIB:.1f} MiB, also the address space), page "
                  f"{size / MIB:.1f} MiB, {run.elapsed:.1f} s", end="", flush=True)
            self.assertEqual(run.status, 0, run.stderr[-2000:])
            self.assertEqual(run.stderr, "")
            self.assertLessEqual(size, PAGE_FRAME + MANY_ACCOUNTS * PAGE_PER_ACCOUNT)
            with page.open("rb") as file, \
                    mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as m:
                self.assertTrue(m[-200:].endswith(b"</table>\n</div>\n</section>\n</main>\n"
                                                  b"</body>\n</html>\n"))
                self.assertEqual(sum(1 for _ in re.finditer(rb'<section class="account"', m)),
                                 MANY_ACCOUNTS)
            if not sanitized:
                self.assertLessEqual(page_peak, bound)

    def test_saved_statuses_are_not_held(self):
        """Saved statuses go through the analysis as they are read: a file
        four times as long, of the same vocabulary, takes hardly more memory,
        read from the file and from standard input alike."""
        sanitized = harness.has_address_sanitizer(harness.OPTIONS.binary)
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
            rss_file = Path(directory) / "maxrss"
            for how in ("the file", "standard input"):
                peaks, lines = [], []
                for statuses in SLOPE_STATUSES:
                    saved = Path(directory) / f"slope{statuses}.jsonl"
                    if not saved.exists():
                        write_one_vocabulary(saved, statuses)
                    if how == "the file":
                        args = [f"--input={saved}", "--json"]
                        wrapper = [str(GNU_TIME), "-f", "%M", "-o", str(rss_file)]
                    else:
                        args = ["--json"]
                        wrapper = ["sh", "-c", f'exec "$0" "$@" --input=- < "{saved}"',
                                   str(GNU_TIME), "-f", "%M", "-o", str(rss_file)]
                    run = harness.run_offline(args, timeout=300, wrapper=wrapper)
                    self.assertEqual(run.status, 0, run.stderr[-2000:])
                    lines.append([json.loads(line) for line in run.stdout.splitlines()])
                    peaks.append(int(rss_file.read_text().split()[-1]) * 1024)
                slope = (peaks[1] - peaks[0]) / (SLOPE_STATUSES[1] - SLOPE_STATUSES[0])
                print(f"\n  saved statuses read from {how}: peak RSS {peaks[0] / MIB:.1f} MiB "
                      f"for {SLOPE_STATUSES[0]}, {peaks[1] / MIB:.1f} MiB for "
                      f"{SLOPE_STATUSES[1]}: {slope:.0f} bytes a status (bound "
                      f"{SLOPE_BYTES_PER_STATUS})", end="", flush=True)
                for statuses, reports in zip(SLOPE_STATUSES, lines):
                    self.assertEqual([report["tweets"] for report in reports],
                                     [statuses // SLOPE_ACCOUNTS + (a < statuses % SLOPE_ACCOUNTS)
                                      for a in range(SLOPE_ACCOUNTS)])
                if not sanitized:
                    self.assertLessEqual(slope, SLOPE_BYTES_PER_STATUS)

    def test_a_live_run_does_not_hold_its_posts(self):
        """A live batch counts each page's posts in the account's analysis
        as the page arrives: eight times the pages of one vocabulary take
        hardly more memory, without the store and with it (whose report is
        read through its cursor)."""
        pages = repeating_pages(max(LIVE_PAGES))
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
            for how, options in (("without the store", []), ("with the store", ["--store"])):
                with self.subTest(how):
                    self.check_live_slope(how, options, pages, Path(directory))

    def check_live_slope(self, how: str, options: list, pages: list, directory: Path) -> None:
        """The live runs of LIVE_PAGES of `pages` with `options` (--store
        followed by a fresh store in `directory`) grow by at most
        LIVE_BYTES_PER_STATUS for each status more."""
        rss_file = directory / "maxrss"
        peaks = []
        for depth in LIVE_PAGES:
            replies = [Reply(body=harness.page_body(page), gzip=True) for page in pages[:depth]]
            store = [str(directory / f"{depth}-{len(options)}.sqlite")] if options else []
            args = [*options, *store, "--json", f"--pages={depth}", "deep"]
            run, peak = live_peak({"deep": replies}, args, rss_file)
            self.assertEqual(run.status, 0, run.stderr[-2000:])
            self.assertEqual(json.loads(run.stdout)["tweets"], 199 * depth + 1)
            peaks.append(peak)
        slope = (peaks[1] - peaks[0]) / (199 * (LIVE_PAGES[1] - LIVE_PAGES[0]))
        print(f"\n  a live run {how}: peak RSS {peaks[0] / MIB:.1f} MiB at "
              f"--pages={LIVE_PAGES[0]}, {peaks[1] / MIB:.1f} MiB at --pages={LIVE_PAGES[1]}: "
              f"{slope:.0f} bytes a status (bound {LIVE_BYTES_PER_STATUS})", end="", flush=True)
        if not harness.has_address_sanitizer(harness.OPTIONS.binary):
            self.assertLessEqual(slope, LIVE_BYTES_PER_STATUS)

    def test_archive_posts_are_not_held(self):
        """An archive's posts go through the analysis as they are read: one
        four times as long takes hardly more memory, on two cores as on
        all."""
        if not GNU_TIME.exists():
            self.skipTest("memory skipped: GNU time (/usr/bin/time) is not installed")
        sanitized = harness.has_address_sanitizer(harness.OPTIONS.binary)
        with tempfile.TemporaryDirectory(prefix="flockscope-e2e-rss-") as directory:
            rss_file = Path(directory) / "maxrss"
            archives = []
            for posts in ARCHIVE_POSTS:
                archive = Path(directory) / f"archive{posts}"
                subprocess.run([sys.executable, str(MAKE_ARCHIVE), str(archive),
                                "--posts", str(posts)], check=True, stdout=subprocess.DEVNULL)
                archives.append(archive)
            for pin in ([], ["taskset", "-c", "0,1"]):
                peaks = []
                for posts, archive in zip(ARCHIVE_POSTS, archives):
                    wrapper = [str(GNU_TIME), "-f", "%M", "-o", str(rss_file), *pin]
                    run = harness.run_offline([f"--archive={archive}", "--json"], timeout=300,
                                              wrapper=wrapper)
                    self.assertEqual(run.status, 0, run.stderr[-2000:])
                    report = json.loads(run.stdout.splitlines()[0])
                    self.assertGreater(report["tweets"], posts * 9 // 10)
                    peaks.append(int(rss_file.read_text().split()[-1]) * 1024)
                slope = (peaks[1] - peaks[0]) / (ARCHIVE_POSTS[1] - ARCHIVE_POSTS[0])
                print(f"\n  archive{' on two cores' if pin else ''}: peak RSS "
                      f"{peaks[0] / MIB:.1f} MiB for {ARCHIVE_POSTS[0]} posts, "
                      f"{peaks[1] / MIB:.1f} MiB for {ARCHIVE_POSTS[1]}: {slope:.0f} bytes a "
                      f"post (bound {ARCHIVE_BYTES_PER_POST})", end="", flush=True)
                if not sanitized:
                    self.assertLessEqual(slope, ARCHIVE_BYTES_PER_POST)


if __name__ == "__main__":
    harness.main()
