"""flockscope end to end on posts it reads instead of fetching: the
downloaded account archive (--archive, a .zip or the folder it unpacks to)
and statuses saved as JSON Lines (--input, a file or standard input).

These runs need no service: each runs in a fresh directory without a
credentials file, with every proxy variable pointing at a local socket that
records connections, and must make none. The reports are compared with the
oracle of the harness, fed with records derived here from the archive's own
JSON files (edit chains counted once as their newest version, long posts
whole) or from the saved statuses (grouped by account, newest first, each
id once)."""

from __future__ import annotations

import copy
import html
import itertools
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import threading
import zipfile
from pathlib import Path

import harness
from harness import (CREDENTIALS, CYAN, SGR, FlockscopeTestCase, aligned, archive_kept,
                     batch_blocks, canonical, expected_json, fixture, fresh_statuses, iso_second,
                     json_lines, plain_no_tweets, run_offline, script_json, shown_beginning,
                     make_archive, manifest_text, uncoloured_blocks, v11_second, window_file,
                     without_links)

WEB_APP = '<a href="https://mobile.twitter.com" rel="nofollow">Twitter Web App</a>'
ANDROID = ('<a href="http://twitter.com/download/android" rel="nofollow">'
           'Twitter for Android</a>')
FIXTURES = ("alrocar", "lumeninferius")
RUN_WITH_HELP = "Run with --help for more information.\n"


def archive_records(root: Path) -> tuple[str, list[dict], int]:
    """The screen name of the archive unpacked at `root`, its posts as the
    report counts them (status-like dicts, newest first) and how many long
    posts got their note's text."""
    name, posts, placed = archive_kept(root)
    records = [{"text": text, "created_at": post["created_at"], "source": post["source"]}
               for _, post, text in posts]
    return name, records, placed


# ---------------------------------------------------------------------------
# Making archives
# ---------------------------------------------------------------------------


def post(post_id: int, created_at: str, text: str, source: str = WEB_APP,
         versions=None, initial: bool = True) -> dict:
    """A {"tweet": …} element as archives hold them (numbers as strings);
    `versions`: the ids of its edit chain, listed as the first version
    (`initial`) or a later one lists them."""
    tweet = {"retweeted": False, "source": source, "favorite_count": "0",
             "id_str": str(post_id), "id": str(post_id), "created_at": created_at,
             "full_text": text, "lang": "en"}
    if versions is not None:
        ids = [str(v) for v in versions]
        tweet["edit_info"] = (
            {"initial": {"editTweetIds": ids, "editsRemaining": "4"}} if initial else
            {"edit": {"initialTweetId": ids[0], "editControlInitial": {"editTweetIds": ids}}})
    return {"tweet": tweet}


def note(note_id: int, created_at_iso: str, text: str) -> dict:
    return {"noteTweet": {"noteTweetId": str(note_id), "createdAt": created_at_iso,
                          "updatedAt": created_at_iso,
                          "core": {"styletags": [], "urls": [], "text": text, "mentions": []}}}


def write_zip(root: Path, target: Path, beside: bool = True,
              compression: int = zipfile.ZIP_DEFLATED) -> Path:
    """`root`'s files zipped with their paths relative to it (data/… at the
    zip's root); `beside`: with `Your archive.html` and assets/ as a
    download has them."""
    with zipfile.ZipFile(target, "w", compression) as archive:
        if beside:
            archive.writestr("Your archive.html", "<!DOCTYPE html><html><body></body></html>")
            archive.writestr("assets/", "")
            archive.writestr("assets/js/main.js", "window.__THAR_CONFIG = {};\n")
        for path in sorted(root.rglob("*")):
            if path.is_file():
                archive.write(path, path.relative_to(root).as_posix())
    return target


def lie_about_size(zip_path: Path, entry: str, declared: int) -> None:
    """Rewrites the uncompressed size of `entry` in its local header and in
    the central directory to `declared`."""
    data = bytearray(zip_path.read_bytes())
    name = entry.encode()
    patched = 0
    for signature, name_length_at, name_at, size_at in ((b"PK\x03\x04", 26, 30, 22),
                                                       (b"PK\x01\x02", 28, 46, 24)):
        at = data.find(signature)
        while at >= 0:
            length = struct.unpack_from("<H", data, at + name_length_at)[0]
            if bytes(data[at + name_at:at + name_at + length]) == name:
                struct.pack_into("<I", data, at + size_at, declared)
                patched += 1
            at = data.find(signature, at + 4)
    assert patched == 2, patched
    zip_path.write_bytes(bytes(data))


def error_line(path, reason: str) -> str:
    return f"error: {path}: {reason}\n"


class SavedTestCase(FlockscopeTestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="flockscope-e2e-saved-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def run_offline(self, args, **options) -> harness.OfflineRun:
        """A run that must neither connect anywhere nor leave a line of its
        standard error unexplained (the caller checks stderr)."""
        run = self.run_offline_unchecked(args, **options)
        self.assertEqual(run.connections, 0, "a run on saved posts connected to the proxy")
        return run

    def run_offline_unchecked(self, args, **options) -> harness.OfflineRun:
        return run_offline([str(a) for a in args], **options)

    def assertReport(self, run, name: str, records: list[dict], coloured: bool = False) -> None:
        """`run` wrote the text batch report of one account and nothing else."""
        blocks = batch_blocks(name, records)
        if not coloured:
            blocks = uncoloured_blocks(blocks)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def assertJsonReport(self, run, name: str, records: list[dict]) -> None:
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(json_lines(self, run.stdout, 1), [expected_json(name, records)])

    def assertRefused(self, run, line: str) -> None:
        self.assertEqual((run.status, run.stdout, run.stderr), (1, "", line))


# ---------------------------------------------------------------------------
# --archive: reports
# ---------------------------------------------------------------------------


class ArchiveReportTest(SavedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fixtures = {name: archive_records(fixture(name)) for name in FIXTURES}

    def test_oracle_matches_what_the_fixtures_hold(self):
        # 1223 and 22 posts, five chains of two versions, 41 long posts.
        self.assertEqual({name: (len(records), placed)
                          for name, (_, records, placed) in self.fixtures.items()},
                         {"alrocar": (1218, 41), "lumeninferius": (22, 0)})
        user, records, _ = self.fixtures["alrocar"]
        value = expected_json(user, records)
        # The comparisons below are not vacuous: words, hashtags and several
        # clients are counted.
        self.assertGreater(len(value["words"]), 100)
        self.assertIn({"hashtag": "#100DaysOfCode", "count": value["hashtags"][0]["count"]},
                      value["hashtags"][:3])
        self.assertLessEqual({"Twitter Web App", "Twitter for Android", "TweetDeck Web App",
                              "Twitter Web Client"}, {row["source"] for row in value["sources"]})

    def test_each_fixture_as_folder_and_as_zip(self):
        for name in FIXTURES:
            user, records, _ = self.fixtures[name]
            forms = {
                "folder": fixture(name),
                "zip as downloaded": write_zip(fixture(name), self.scratch / f"{name}.zip"),
                "zip stored, data only": write_zip(fixture(name), self.scratch / f"{name}-s.zip",
                                                   beside=False,
                                                   compression=zipfile.ZIP_STORED),
            }
            for form, path in forms.items():
                with self.subTest(archive=name, form=form, output="text"):
                    self.assertReport(self.run_offline([f"--archive={path}"]), user, records)
                with self.subTest(archive=name, form=form, output="json"):
                    self.assertJsonReport(self.run_offline(["--archive", path, "--json"]),
                                          user, records)

    def test_posts_split_over_two_files(self):
        """A large archive lists tweets.js and tweets-part1.js; an edit chain
        split between them, or a post in both, still counts once."""
        root = self.scratch / "split"
        shutil.copytree(fixture("alrocar"), root)
        elements = script_json(root / "data/tweets.js")
        chain = {"1767497756157866020", "1767496415922585688"}
        first = [e for i, e in enumerate(elements)
                 if i % 2 == 0 and e["tweet"]["id_str"] != "1767497756157866020"]
        # One post is in both files: it counts once.
        second = [e for e in elements if e not in first] + [first[7]]
        self.assertTrue(chain & {e["tweet"]["id_str"] for e in first})
        self.assertTrue(chain & {e["tweet"]["id_str"] for e in second})
        (root / "data/tweets.js").write_text(window_file("YTD.tweets.part0", first),
                                             encoding="utf-8")
        (root / "data/tweets-part1.js").write_text(window_file("YTD.tweets.part1", second),
                                                   encoding="utf-8")
        (root / "data/manifest.js").write_text(manifest_text(
            "alrocar", [("data/tweets.js", "YTD.tweets.part0", len(first)),
                        ("data/tweets-part1.js", "YTD.tweets.part1", len(second))],
            [("data/note-tweet.js", "YTD.note_tweet.part0", 41)]), encoding="utf-8")
        user, records, placed = archive_records(root)
        self.assertEqual((len(records), placed), (1218, 41))
        self.assertEqual(records, self.fixtures["alrocar"][1])
        self.assertReport(self.run_offline([f"--archive={root}"]), user, records)
        zipped = write_zip(root, self.scratch / "split.zip")
        self.assertJsonReport(self.run_offline([f"--archive={zipped}", "--json"]), user, records)

    def test_edit_chains_count_once_as_the_highest_id(self):
        ids = [1_800_000_000_000_000_001, 1_800_000_000_000_000_555, 1_800_000_000_000_009_000]
        # Its client's name holds control characters, shown escaped as a
        # batch shows the service's.
        other = post(1_700_000_000_000_000_000, "Mon Jan 01 08:00:00 +0000 2024", "unrelated words",
                     '<a href="https://example.com/">Clear\u001b[2J App\u0085</a>')
        versions = [post(ids[0], "Tue Jan 02 10:00:00 +0000 2024", "first draft #one", WEB_APP,
                         ids, initial=True),
                    post(ids[1], "Tue Jan 02 10:05:00 +0000 2024", "second draft #two", ANDROID,
                         ids, initial=False),
                    post(ids[2], "Wed Jan 03 23:10:00 +0000 2024", "final words #three #three",
                         WEB_APP, ids, initial=False)]
        # In the file the versions are out of order and around another post.
        cases = {
            "three versions": ([versions[1], other, versions[2], versions[0]], versions[2]),
            "the newest version not in the archive": ([versions[1], other, versions[0]],
                                                      versions[1]),
        }
        for label, (elements, counted) in cases.items():
            with self.subTest(label):
                root = make_archive(self.scratch / label.replace(" ", "_"), "Editor", elements)
                user, records, _ = archive_records(root)
                self.assertEqual([r["text"] for r in records],
                                 [counted["tweet"]["full_text"], "unrelated words"])
                self.assertJsonReport(self.run_offline([f"--archive={root}", "--json"]), user,
                                      records)
                self.assertReport(self.run_offline([f"--archive={root}"]), user, records)

    def test_long_post_counts_its_note_text(self):
        whole = ("Long posts are cut in the archive & the note holds the rest: "
                 + "tail " * 12 + "#whole <b> end")
        cut = html.escape("@friend " + whole[:40], quote=False) + "\u2026 https://t.co/AbCdEf"
        elements = [
            post(1_790_000_000_000_000_300, "Fri Apr 19 09:30:15 +0000 2024", cut),
            # Created in the same second, with other text: left as it is.
            post(1_790_000_000_000_000_200, "Fri Apr 19 09:30:15 +0000 2024",
                 "A short reply in the same second"),
            post(1_780_000_000_000_000_000, "Thu Apr 18 20:00:00 +0000 2024",
                 "tail " * 3 + "an older post"),
        ]
        notes = [note(1_790_000_000_000_000_301, "2024-04-19T09:30:15.000Z", whole),
                 # A note whose post is not in the archive is left out.
                 note(1_600_000_000_000_000_000, "2021-01-01T00:00:00.000Z",
                      "Long posts are cut in the archive & gone " + "lost " * 20)]
        root = make_archive(self.scratch / "long", "Writer", elements, notes)
        user, records, placed = archive_records(root)
        self.assertEqual(placed, 1)
        self.assertEqual(records[0]["text"], html.escape(whole, quote=False))
        value = expected_json(user, records)
        self.assertIn({"word": "tail", "count": 15}, value["words"])
        self.assertNotIn("lost", json.dumps(value))
        self.assertJsonReport(self.run_offline([f"--archive={root}", "--json"]), user, records)
        zipped = write_zip(root, self.scratch / "long.zip")
        self.assertReport(self.run_offline([f"--archive={zipped}"]), user, records)

    def test_credentials_are_never_opened(self):
        """A credentials file that would block whoever opens it (a FIFO with
        no writer), as the default name and as --config: the run ends."""
        user, records, _ = self.fixtures["lumeninferius"]
        files = {"twitterConfig.json": os.mkfifo, "other.json": os.mkfifo}
        for args in ([f"--archive={fixture('lumeninferius')}"],
                     [f"--archive={fixture('lumeninferius')}", "--config=other.json"]):
            with self.subTest(args=args):
                run = self.run_offline(args, files=files, timeout=20)
                self.assertReport(run, user, records)

    def test_colour(self):
        user, records, _ = self.fixtures["lumeninferius"]
        path = f"--archive={fixture('lumeninferius')}"
        cases = [
            # (label, args, environment, terminal, coloured)
            ("pipe, default", [path], {"NO_COLOR": None}, False, False),
            ("pipe, always", [path, "--color=always"], {"NO_COLOR": None}, False, True),
            ("pipe, always with NO_COLOR", [path, "--color", "always"], {"NO_COLOR": "1"}, False,
             True),
            ("terminal, default", [path], {"NO_COLOR": None}, True, True),
            ("terminal, default with empty NO_COLOR", [path], {"NO_COLOR": ""}, True, True),
            ("terminal, default with NO_COLOR", [path], {"NO_COLOR": "1"}, True, False),
            ("terminal, auto with NO_COLOR", [path, "--color=auto"], {"NO_COLOR": "yes"}, True,
             False),
            ("terminal, never", [path, "--color=never"], {"NO_COLOR": None}, True, False),
        ]
        for label, args, env, terminal, coloured in cases:
            with self.subTest(label):
                run = self.run_offline(args, env=env, terminal=terminal)
                self.assertReport(run, user, records, coloured=coloured)
                self.assertEqual(CYAN in run.stdout, coloured)
        with self.subTest("json is never coloured"):
            run = self.run_offline([path, "--json", "--color=always"], terminal=True)
            self.assertJsonReport(run, user, records)
            self.assertFalse(any(sequence in run.stdout for sequence in SGR))


# ---------------------------------------------------------------------------
# --archive: refusals
# ---------------------------------------------------------------------------


class ArchiveRefusalTest(SavedTestCase):
    def outside_posts(self) -> Path:
        """A posts file outside every archive below, whose posts would make a
        report where an archive that reaches it is refused."""
        path = self.scratch / "outside.js"
        if not path.exists():
            path.write_text(window_file("YTD.tweets.part0", [
                post(1_000_000_000_000_000_001, "Mon Jan 01 08:00:00 +0000 2024", "outside")]),
                encoding="utf-8")
        return path

    def archive_listing(self, label: str, file_name: str) -> Path:
        """An archive whose manifest lists `file_name` for its posts; its
        own data/tweets.js holds a post."""
        root = make_archive(self.scratch / label, "Lister", [
            post(1_100_000_000_000_000_000, "Tue Jan 02 08:00:00 +0000 2024", "inside")])
        (root / "data/manifest.js").write_text(
            manifest_text("Lister", [("data/tweets.js", "YTD.tweets.part0", 1),
                                     (file_name, "YTD.tweets.part1", 1)]), encoding="utf-8")
        return root

    def cases(self) -> list[tuple[str, str, str]]:
        """(label, path, the error line) of every archive refused."""
        cases = []
        base_posts = [post(1_200_000_000_000_000_000, "Tue Jan 02 08:00:00 +0000 2024", "a post")]

        def folder(label, files: dict) -> Path:
            root = self.scratch / label
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text, encoding="utf-8")
            root.mkdir(exist_ok=True)
            return root

        good_manifest = manifest_text("Someone", [("data/tweets.js", "YTD.tweets.part0", 1)])
        good_posts = window_file("YTD.tweets.part0", base_posts)

        text_file = self.scratch / "notes.txt"
        text_file.write_text("not a zip\n", encoding="utf-8")
        cases.append(("a text file", str(text_file), "not a zip archive or a folder"))
        cases.append(("a path that does not exist", str(self.scratch / "missing.zip"),
                      "No such file or directory"))
        cases.append(("the empty path", "", "No such file or directory"))

        empty = folder("no-manifest", {"index.html": "<html></html>",
                                       "data/tweets.js": good_posts})
        cases.append(("a folder without data/manifest.js", str(empty), "no data/manifest.js"))
        dangling = folder("dangling", {"data/tweets.js": good_posts})
        (dangling / "data/manifest.js").symlink_to(self.scratch / "nowhere.js")
        cases.append(("data/manifest.js a link to nothing", str(dangling), "no data/manifest.js"))
        cases.append(("a zip without data/manifest.js",
                      str(write_zip(empty, self.scratch / "no-manifest.zip")),
                      "no data/manifest.js"))
        nested = folder("nested", {"archive/data/manifest.js": good_manifest,
                                   "archive/data/tweets.js": good_posts})
        cases.append(("a zip whose data/ lies one folder down",
                      str(write_zip(nested, self.scratch / "nested.zip")), "no data/manifest.js"))

        plain = folder("plain-json", {"data/manifest.js": good_manifest.split("=", 1)[1],
                                      "data/tweets.js": good_posts})
        cases.append(("a manifest of plain JSON", str(plain),
                      "data/manifest.js: not the window.\u2026 = form"))
        bad_manifest = good_manifest.replace('"userName"', '"userName" :: ', 1)
        broken = folder("broken-manifest", {"data/manifest.js": bad_manifest,
                                            "data/tweets.js": good_posts})
        at = bad_manifest.index(":: ") + 1
        cases.append(("a manifest of invalid JSON", str(broken),
                      f"data/manifest.js: not valid JSON at byte {at} ("))
        bad_posts = good_posts.replace('"a post"', '"a post" x', 1)
        broken_posts = folder("broken-posts", {"data/manifest.js": good_manifest,
                                               "data/tweets.js": bad_posts})
        offset = len(bad_posts[:bad_posts.index('" x') + 2].encode("utf-8"))
        for label, path in (("folder", broken_posts),
                            ("zip", write_zip(broken_posts, self.scratch / "broken.zip"))):
            cases.append((f"a posts file of invalid JSON ({label})", str(path),
                          f"data/tweets.js: not valid JSON at byte {offset} ("))
        no_user = folder("no-user", {"data/manifest.js": good_manifest.replace("userName", "x"),
                                     "data/tweets.js": good_posts})
        cases.append(("a manifest without the user name", str(no_user),
                      "data/manifest.js: no userInfo.userName"))

        missing = self.archive_listing("missing-part", "data/tweets-part1.js")
        for label, path in (("folder", missing),
                            ("zip", write_zip(missing, self.scratch / "missing-part.zip"))):
            cases.append((f"a listed file missing ({label})", str(path),
                          "data/tweets-part1.js: listed in the manifest but not in the archive"))

        outside = self.outside_posts()
        leads_out = "refused, it leads out of the archive"
        climbing = self.archive_listing("climbing", "../outside.js")
        cases.append(("a fileName with ../", str(climbing), f"../outside.js: {leads_out}"))
        cases.append(("a fileName with ../ (zip)",
                      str(write_zip(climbing, self.scratch / "climbing.zip")),
                      f"../outside.js: {leads_out}"))
        deeper = self.archive_listing("deeper", "data/../../outside.js")
        cases.append(("a fileName climbing from data/", str(deeper),
                      f"data/../../outside.js: {leads_out}"))
        absolute = self.archive_listing("absolute", str(outside))
        cases.append(("an absolute fileName", str(absolute), f"{outside}: {leads_out}"))

        linked = self.archive_listing("linked", "data/tweets-part1.js")
        (linked / "data/tweets-part1.js").symlink_to(outside)
        cases.append(("a listed file that is a symbolic link out", str(linked),
                      f"data/tweets-part1.js: {leads_out}"))
        # A FIFO out there: opening it would block the run.
        fifo = self.scratch / "outside.fifo"
        os.mkfifo(fifo)
        to_fifo = self.archive_listing("to-fifo", "data/tweets-part1.js")
        (to_fifo / "data/tweets-part1.js").symlink_to(fifo)
        cases.append(("a listed file linked to a FIFO out", str(to_fifo),
                      f"data/tweets-part1.js: {leads_out}"))
        linked_data = self.scratch / "linked-data"
        linked_data.mkdir()
        outside_data = folder("outside-data", {"data/manifest.js": good_manifest,
                                               "data/tweets.js": good_posts}) / "data"
        (linked_data / "data").symlink_to(outside_data, target_is_directory=True)
        cases.append(("data/ a symbolic link out", str(linked_data),
                      f"data/manifest.js: {leads_out}"))

        lying = write_zip(folder("lying", {"data/manifest.js": good_manifest,
                                           "data/tweets.js": good_posts}),
                          self.scratch / "lying.zip")
        lie_about_size(lying, "data/tweets.js", len(good_posts.encode("utf-8")) - 10)
        cases.append(("a zip entry that inflates past its declared size", str(lying),
                      "data/tweets.js: refused, it inflates past its declared size"))
        # An entry that really inflates past 1 GiB takes too long to build
        # here (the unit tests of the archive reader cover it with a lower
        # limit); one that declares more is refused before it is inflated.
        huge = write_zip(folder("huge", {"data/manifest.js": good_manifest,
                                         "data/tweets.js": good_posts}),
                         self.scratch / "huge.zip")
        lie_about_size(huge, "data/tweets.js", (1 << 30) + 1)
        cases.append(("a zip entry that declares more than 1 GiB", str(huge),
                      "data/tweets.js: refused, larger than 1 GiB"))
        return cases

    def test_every_refusal_is_one_error_line(self):
        for label, path, reason in self.cases():
            for extra in ([], ["--json"]):
                with self.subTest(label, extra=extra):
                    run = self.run_offline([f"--archive={path}", *extra], timeout=20)
                    self.assertEqual((run.status, run.stdout), (1, ""), run.stderr)
                    self.assertTrue(run.stderr.startswith(error_line(path, reason).rstrip("\n")),
                                    run.stderr)
                    self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                    self.assertTrue(run.stderr.endswith("\n"))
                    self.assertNotIn("outside", run.stdout)

    def test_a_link_that_stays_inside_is_followed(self):
        """The refusal of links is about where they lead: data/tweets.js may
        be a link to another file of the folder."""
        root = make_archive(self.scratch / "inner-link", "Linker", [
            post(1_300_000_000_000_000_000, "Sat Mar 02 18:00:00 +0000 2024", "kept #here")])
        (root / "store").mkdir()
        (root / "data/tweets.js").rename(root / "store/tweets.js")
        (root / "data/tweets.js").symlink_to("../store/tweets.js")
        user, records, _ = archive_records(root)
        self.assertJsonReport(self.run_offline([f"--archive={root}", "--json"]), user, records)


# ---------------------------------------------------------------------------
# Usage errors
# ---------------------------------------------------------------------------


class UsageTest(SavedTestCase):
    def test_usage_errors(self):
        archive = str(fixture("lumeninferius"))
        no_name = "--archive takes no NAME: the archive holds one account"
        cases = [
            (["--archive", archive, "jack"], no_name),
            (["jack", f"--archive={archive}", "--json"], no_name),
            ([f"--archive={archive}", "--", "jack"], no_name),
            ([f"--archive={archive}", "--input=saved.jsonl"],
             "--archive and --input cannot be given together"),
            ([f"--archive={archive}", "--pages=2"],
             "--pages cannot be given with --archive: nothing is fetched"),
            ([f"--archive={archive}", "-p", "2"],
             "--pages cannot be given with --archive: nothing is fetched"),
            ([f"--archive={archive}", "--full-text"],
             "--full-text cannot be given with --archive: nothing is fetched"),
            (["--wait-on-rate-limit", f"--archive={archive}"],
             "--wait-on-rate-limit cannot be given with --archive: nothing is fetched"),
            (["--input=saved.jsonl", "--pages=2", "jack"],
             "--pages cannot be given with --input: nothing is fetched"),
            (["--input=saved.jsonl", "--full-text"],
             "--full-text cannot be given with --input: nothing is fetched"),
            (["--input=-", "--wait-on-rate-limit"],
             "--wait-on-rate-limit cannot be given with --input: nothing is fetched"),
            (["--archive"], None),
            (["--input"], None),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_offline(args, stdin=b'{"id": 1, "user": {"screen_name": "a"}}\n')
                self.assertEqual((run.status, run.stdout), (2, ""), run.stderr)
                self.assertTrue(run.stderr.endswith(RUN_WITH_HELP), run.stderr)
                if message is not None:
                    self.assertEqual(run.stderr, message + "\n" + RUN_WITH_HELP)

    def test_the_recorder_sees_a_run_that_connects(self):
        """The proof of no connection can fail: a batch of the service, with
        credentials, connects to the proxy of run_offline."""
        run = self.run_offline_unchecked(["jack"],
                                         files={"twitterConfig.json": CREDENTIALS.config_json()})
        self.assertEqual(run.status, 1)
        self.assertGreaterEqual(run.connections, 1)

    def test_help_names_both_sources(self):
        run = self.run_offline(["--help"])
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertIn("--archive", run.stdout)
        self.assertIn("--input", run.stdout)


# ---------------------------------------------------------------------------
# --input: saved statuses
# ---------------------------------------------------------------------------

AUTHORS = ["Alice", "bob_9", "alice", "Carol", "BOB_9", "ALICE", "carol"]


def saved_statuses() -> list[dict]:
    """Statuses of three accounts, each spelled in several letter cases, in
    no order of id, some with full_text beside a shorter text."""
    statuses = fresh_statuses(42, seed=7)
    order = list(range(len(statuses)))
    order = order[1::2][::-1] + order[0::2]
    result = []
    for k, i in enumerate(order):
        status = copy.deepcopy(statuses[i])
        status["user"] = {"id": 100 + k % 3, "screen_name": AUTHORS[k % len(AUTHORS)]}
        if k % 5 == 0:
            status["full_text"] = (status.get("text") or "") + " and the rest #fulltext"
            status["truncated"] = True
        result.append(status)
    return result


def account_key(status: dict) -> str:
    return status["user"]["screen_name"].lower()


def analysed(statuses: list[dict], name: str) -> list[dict]:
    """The statuses of account `name` (any letter case) as the report
    counts them: each id once (the first line that has it), newest first,
    full_text in place of text."""
    seen, result = set(), []
    for status in statuses:
        if account_key(status) == name.lower() and status["id"] not in seen:
            seen.add(status["id"])
            record = dict(status)
            if isinstance(status.get("full_text"), str):
                record["text"] = status["full_text"]
            result.append(record)
    return sorted(result, key=lambda s: s["id"], reverse=True)


def jsonl(statuses: list[dict]) -> str:
    return "".join(json.dumps(s, ensure_ascii=False) + "\n" for s in statuses)


class SavedInputTest(SavedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        statuses = saved_statuses()
        # Two statuses saved twice, the copies later in the file.
        cls.statuses = statuses + [statuses[3], statuses[10]]
        cls.text = jsonl(cls.statuses)

    def expected_text(self, names) -> list:
        blocks = []
        for name in names:
            records = analysed(self.statuses, name)
            blocks += uncoloured_blocks(batch_blocks(name, records)) if records else [
                plain_no_tweets(name)]
        return blocks

    def test_accounts_grouped_in_order_of_appearance(self):
        first_spelling = list(dict.fromkeys(
            next(s["user"]["screen_name"] for s in self.statuses if account_key(s) == key)
            for key in map(account_key, self.statuses)))
        self.assertEqual(first_spelling, ["Alice", "bob_9", "Carol"])
        self.assertEqual(sum(len(analysed(self.statuses, n)) for n in first_spelling), 42)
        for label, args, stdin in (("file", ["--input=saved.jsonl"], b""),
                                   ("standard input", ["--input", "-"], self.text.encode())):
            with self.subTest(label, output="text"):
                run = self.run_offline(args, stdin=stdin, files={"saved.jsonl": self.text})
                blocks = self.expected_text(first_spelling)
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
            with self.subTest(label, output="json"):
                run = self.run_offline([*args, "--json"], stdin=stdin,
                                       files={"saved.jsonl": self.text})
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertEqual(json_lines(self, run.stdout, 3),
                                 [expected_json(n, analysed(self.statuses, n))
                                  for n in first_spelling])

    def test_named_accounts_in_argument_order(self):
        args = ["CAROL", "@alice", "nobody", "Bob_9", "carol"]
        names = ["CAROL", "alice", "nobody", "Bob_9", "carol"]
        run = self.run_offline(["--input=saved.jsonl", *args], files={"saved.jsonl": self.text})
        blocks = self.expected_text(names)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
        self.assertIn("User @nobody does not have tweets\n", run.stdout)
        run = self.run_offline(["-j", "--input", "-", *args], stdin=self.text.encode())
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertEqual(json_lines(self, run.stdout, 5),
                         [expected_json(n, analysed(self.statuses, n)) for n in names])

    def test_bad_lines_are_reported_with_their_numbers(self):
        kept = self.statuses[:20]
        lines = [(line, None) for line in jsonl(kept).splitlines(keepends=True)]
        # Blank lines are skipped but counted.
        lines[2:2] = [("\n", None), ("not json at all\n", "not valid JSON (")]
        lines[6:6] = [("   \n", None), ("[1, 2, 3]\n", "not a JSON object")]
        lines[8:8] = [('{"id": 5, "text": "no author"}\n', "no user.screen_name")]
        lines[11:11] = [('"a string"\n', "not a JSON object"), ("\n", None)]
        text = "".join(line for line, _ in lines)
        bad = [(n, reason) for n, (_, reason) in enumerate(lines, 1) if reason]
        self.assertEqual([n for n, _ in bad], [4, 8, 9, 12])
        names = [next(s["user"]["screen_name"] for s in kept if account_key(s) == key)
                 for key in dict.fromkeys(map(account_key, kept))]
        blocks = []
        for name in names:
            blocks += uncoloured_blocks(batch_blocks(name, analysed(kept, name)))
        for label, args, stdin, shown in (("file", ["--input=bad.jsonl"], b"", "bad.jsonl"),
                                          ("standard input", ["--input=-"], text.encode(), "-")):
            with self.subTest(label):
                run = self.run_offline(args, stdin=stdin, files={"bad.jsonl": text})
                self.assertEqual(run.status, 1)
                errors = run.stderr.splitlines()
                self.assertEqual(len(errors), len(bad), run.stderr)
                for error, (number, reason) in zip(errors, bad):
                    self.assertTrue(error.startswith(f"error: {shown}: line {number}: {reason}"),
                                    error)
                # The other lines are still reported.
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_a_file_that_cannot_be_opened_or_read(self):
        run = self.run_offline(["--input=absent.jsonl", "--json"])
        self.assertEqual((run.status, run.stdout), (1, ""))
        self.assertEqual(run.stderr, "error: open absent.jsonl: No such file or directory\n")
        run = self.run_offline(["--input=folder", "--json"], files={"folder": lambda p: p.mkdir()})
        self.assertEqual((run.status, run.stdout), (1, ""))
        self.assertEqual(run.stderr, "error: read folder: Is a directory\n")


# ---------------------------------------------------------------------------
# --input: hostile files
# ---------------------------------------------------------------------------

MIB = 1 << 20
LINE_LIMIT = 16 * MIB
MEMORY_BOUND = 512 * MIB
GNU_TIME = Path("/usr/bin/time")
# Runs the words after it with the address space limited to argv[1] bytes.
LIMIT_ADDRESS_SPACE = ("import os, resource, sys; n = int(sys.argv[1]); "
                       "resource.setrlimit(resource.RLIMIT_AS, (n, n)); "
                       "os.execv(sys.argv[2], sys.argv[2:])")


def saved_status(status_id, name: str = "kept", text: str = "a kept status", **members) -> str:
    value = {"id": status_id, "user": {"screen_name": name}, "text": text,
             "created_at": "Mon Jun 03 10:00:00 +0000 2024", "source": WEB_APP, **members}
    return json.dumps(value, ensure_ascii=False)


def stream_into_fifo(pieces):
    """A `files` entry: a FIFO that a thread fills with the byte strings of
    the iterable `pieces`, so that a long file takes no room on disk."""
    def make(path: Path) -> None:
        os.mkfifo(path)

        def fill():
            try:
                with open(path, "wb") as fifo:
                    for piece in pieces:
                        fifo.write(piece)
            except BrokenPipeError:
                pass
        threading.Thread(target=fill, daemon=True).start()
    return make


def ones_line(size: int):
    """The pieces of "[1,1,…]" of `size` bytes and its line end: the line
    that costs most to parse."""
    yield b"[1"
    left = (size - 3) // 2
    chunk = b",1" * (1 << 20)
    while left > 0:
        n = min(left, 1 << 20)
        yield chunk[:2 * n]
        left -= n
    yield b"]" + b" " * ((size - 3) % 2) + b"\n"


def text_line(size: int, words: bytes = b"w "):
    """The pieces of a status of account "big" whose line is `size` bytes,
    its text the repeated `words`, and its line end."""
    head = b'{"id":7,"user":{"screen_name":"big"},"created_at":"Mon Jun 03 10:00:00 +0000 2024",' \
        b'"text":"'
    yield head
    left = size - len(head) - 2
    chunk = words * ((1 << 20) // len(words))
    while left > 0:
        n = min(left, len(chunk))
        yield chunk[:n]
        left -= n
    yield b'"}\n'


class SavedInputHostileTest(SavedTestCase):
    def run_bounded(self, label: str, args, **options):
        """A run under an address-space limit of MEMORY_BOUND (and GNU time,
        where it is installed, to print its peak); under a sanitizer, which
        needs more address space than that, without either."""
        wrapper = []
        rss_file = self.scratch / "maxrss"
        if not harness.has_address_sanitizer(harness.OPTIONS.binary):
            wrapper = [sys.executable, "-c", LIMIT_ADDRESS_SPACE, str(MEMORY_BOUND)]
            if GNU_TIME.is_file():
                wrapper += [str(GNU_TIME), "-f", "%M", "-o", str(rss_file)]
        run = self.run_offline(args, wrapper=wrapper, timeout=120, **options)
        if rss_file.exists():
            peak = int(rss_file.read_text().split()[-1]) * 1024
            print(f"\n  {label}: peak RSS {peak / MIB:.1f} MiB, {run.elapsed:.1f} s",
                  end="", flush=True)
        return run

    def test_long_lines_are_refused_in_bounded_memory(self):
        """A line over 16 MiB is refused with its number, without being held,
        and the lines after it still count; a line within the limit, the
        costliest to parse or a whole status, is read within the bound."""
        kept = saved_status(5).encode() + b"\n"
        refused = "longer than 16 MiB"
        cases = [
            ("a 1 GiB line of [1,1,…]", [ones_line(1 << 30)], [(1, refused)], []),
            ("a status of a 256 MiB text", [text_line(256 * MIB)], [(1, refused)], []),
            ("a line a byte over the limit", [text_line(LINE_LIMIT + 1)], [(1, refused)], []),
            ("[1,1,…] of the limit", [ones_line(LINE_LIMIT)], [(1, "not a JSON object")], []),
            ("a status of the limit", [text_line(LINE_LIMIT, b"a b ")], [], ["big"]),
            ("two long lines among statuses",
             [[kept], ones_line(64 * MIB), [b"\n"], text_line(LINE_LIMIT + 1), [kept]],
             [(2, refused), (4, refused)], []),
        ]
        for label, parts, errors, others in cases:
            with self.subTest(label):
                pieces = itertools.chain([kept], *parts, [kept])
                run = self.run_bounded(label, ["--input=long.jsonl", "--json"],
                                       files={"long.jsonl": stream_into_fifo(pieces)})
                # Line 1 is the first kept status; the lines of `parts` follow.
                shown = [f"error: long.jsonl: line {n + 1}: {reason}\n" for n, reason in errors]
                self.assertEqual(run.stderr, "".join(shown))
                self.assertEqual(run.status, 1 if errors else 0)
                reported = json_lines(self, run.stdout, 1 + len(others))
                self.assertEqual([r["screen_name"] for r in reported], ["kept", *others])
                self.assertEqual(reported[0], expected_json("kept", [json.loads(kept)]))

    def test_a_byte_order_mark_before_the_first_line(self):
        statuses = [json.loads(saved_status(n)) for n in (3, 4)]
        text = "".join(json.dumps(s) + "\n" for s in statuses)
        for label, data in (("file", "\ufeff" + text), ("blank first line", "\ufeff\n" + text)):
            with self.subTest(label):
                run = self.run_offline(["--input=bom.jsonl", "--json"],
                                       files={"bom.jsonl": data.encode("utf-8")})
                self.assertJsonReport(run, "kept", statuses[::-1])
        run = self.run_offline(["--input=-", "--json"], stdin=("\ufeff" + text).encode("utf-8"))
        self.assertJsonReport(run, "kept", statuses[::-1])
        run = self.run_offline(["--input=bom.jsonl", "--json"],
                               files={"bom.jsonl": (text + "\ufeff" + text).encode("utf-8")})
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.startswith("error: bom.jsonl: line 3: not valid JSON ("),
                        run.stderr)

    def test_ids_must_be_above_0(self):
        lines = [saved_status(0), saved_status(-12), saved_status(5, id_str="0"),
                 saved_status(6), saved_status(-1, id_str="8"), saved_status(9, id_str="-9")]
        run = self.run_offline(["--input=ids.jsonl", "--json"],
                               files={"ids.jsonl": "\n".join(lines) + "\n"})
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr,
                         "error: ids.jsonl: line 1: id 0 is not an id\n"
                         "error: ids.jsonl: line 2: id -12 is not an id\n"
                         'error: ids.jsonl: line 3: id_str "0" is not an id\n'
                         "error: ids.jsonl: line 6: id_str is not an integer in int64 range\n")
        kept = [json.loads(lines[4]), json.loads(lines[3])]
        kept[0]["id"] = 8
        self.assertEqual(json_lines(self, run.stdout, 1), [expected_json("kept", kept)])
        # The archive has the same rule.
        root = make_archive(self.scratch / "zero", "Zero", [
            post(0, "Tue Jan 02 08:00:00 +0000 2024", "a post of id 0")])
        run = self.run_offline(["--archive", root])
        self.assertRefused(run, error_line(root, 'data/tweets.js: element 1: id_str "0" is not an id'))

    def test_c1_controls_are_escaped_in_json(self):
        c1 = "\u0085\u009b[2J\u0080\u009f"
        statuses = [json.loads(saved_status(n, text=f"w{c1} #h{c1} " * 4,
                                             source=f'<a href="x">app{c1}</a>'))
                    for n in range(1, 4)]
        run = self.run_offline(["--input=-", "--json"], stdin=jsonl(statuses).encode("utf-8"))
        self.assertJsonReport(run, "kept", statuses[::-1])
        raw = run.stdout.encode("utf-8", errors="surrogateescape")
        for code in range(0x80, 0xA0):
            self.assertNotIn(chr(code).encode("utf-8"), raw)
        for escaped in (r"w\u0085\u009b[2J\u0080\u009f", r"#h\u0085", r"app\u0085"):
            self.assertIn(escaped, run.stdout)

    def test_a_lone_surrogate_escape_reads_as_replacement_character(self):
        """An escape of half a UTF-16 pair, alone, is read as U+FFFD, in the
        text and in the client's name; the line is counted like any other."""
        cases = [  # as the line escapes it, and as it is read
            (r"caf\u00e9 \ud800 lone high", "caf\u00e9 \ufffd lone high"),
            (r"lone low \udfff here", "lone low \ufffd here"),
            (r"pair \ud83d\ude00 kept \ud83d", "pair \U0001F600 kept \ufffd"),
            (r"escaped \\ud800 backslash", "escaped \\ud800 backslash"),
        ]
        lines, records = [], []
        for n, (escaped, read) in enumerate(cases, 1):
            records.append({**json.loads(saved_status(n)), "text": read,
                            "source": '<a href="x">App \ufffd</a>'})
            lines.append(saved_status(n, text="@", source="@@").replace('"@"', f'"{escaped}"')
                         .replace('"@@"', r'"<a href=\"x\">App \ud800</a>"'))
        run = self.run_offline(["--input=-", "--json"], stdin=("\n".join(lines) + "\n").encode())
        self.assertJsonReport(run, "kept", records[::-1])
        self.assertEqual(json_lines(self, run.stdout, 1)[0]["sources"],
                         [{"source": "App \ufffd", "count": len(cases)}])

    def test_a_status_without_source_names_no_client(self):
        """A saved status or an archive post whose source is missing, null or
        empty counts under no client; with no client at all, the section says
        so in one line."""
        def without_source(status: dict, how: str) -> dict:
            if how == "missing":
                del status["source"]
            else:
                status["source"] = None if how == "null" else ""
            return status
        hows = ("missing", "null", "empty")
        lines = [saved_status(1)] + [json.dumps(without_source(json.loads(saved_status(n)), how))
                                     for n, how in enumerate(hows, 2)]
        clientless = ("\n".join(lines[1:]) + "\n").encode()
        run = self.run_offline(["--input=-", "--json"], stdin=("\n".join(lines) + "\n").encode())
        self.assertEqual((run.status, run.stderr), (0, ""))
        [report] = json_lines(self, run.stdout, 1)
        self.assertEqual(report["tweets"], 4)
        self.assertEqual(report["sources"], [{"source": "Twitter Web App", "count": 1}])
        run = self.run_offline(["--input=-", "--json"], stdin=clientless)
        self.assertEqual(json_lines(self, run.stdout, 1)[0]["sources"], [])
        run = self.run_offline(["--input=-"], stdin=clientless)
        self.assertEqual((run.status, run.stderr), (0, ""))
        self.assertIn("Devices:\nno posting client given by the service\n", run.stdout)
        self.assertNotIn(": 3tw", run.stdout)

        posts = [post(10, "Tue Jan 02 08:00:00 +0000 2024", "a post with its client")]
        for n, how in enumerate(hows, 11):
            element = post(n, "Tue Jan 02 08:00:00 +0000 2024", f"a post without client {n}")
            without_source(element["tweet"], how)
            posts.append(element)
        root = make_archive(self.scratch / "clients", "Clients", posts)
        for target in (root, write_zip(root, self.scratch / "clients.zip")):
            with self.subTest(str(target.name)):
                run = self.run_offline(["--archive", target, "--json"])
                self.assertEqual((run.status, run.stderr), (0, ""))
                [report] = json_lines(self, run.stdout, 1)
                self.assertEqual(report["tweets"], 4)
                self.assertEqual(report["sources"], [{"source": "Twitter Web App", "count": 1}])


# Names as a file, an argument or a typed line may hold them, and as they are
# shown: control characters written out, any other name as it is.
HOSTILE_NAMES = [
    "ev\x1b]0;PWNED\x07\x1b[2J",
    "c1\u009b31m\u0085c1",
    "cr\rdel\x7f",
    "plain_Name",
    "\u00e9t\u00e9",
]


class NamesShownEscapedTest(SavedTestCase):
    def assertNamed(self, run, name: str, tweets: bool = True) -> None:
        shown = harness.escape_service_text(name)
        self.assertIn(f"user selected: @{shown}\n", run.stdout)
        ending = "analysis finished" if tweets else "does not have tweets"
        self.assertIn(f"\nUser @{shown} {ending}\n", run.stdout)
        if shown != name:
            self.assertNotIn(name, run.stdout)
        for control in "\x1b\x07\r\x7f\u0085\u009b":
            self.assertNotIn(control, run.stdout)

    def test_the_archive_manifest_name(self):
        for name in HOSTILE_NAMES:
            with self.subTest(harness.escape_service_text(name)):
                root = make_archive(self.scratch / f"a{HOSTILE_NAMES.index(name)}", name, [
                    post(1_300_000_000_000_000_000, "Tue Jan 02 08:00:00 +0000 2024", "a post")])
                run = self.run_offline(["--archive", root])
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertNamed(run, name)

    def test_input_screen_names_and_argument_names(self):
        text = "".join(saved_status(n + 1, name=name) + "\n"
                       for n, name in enumerate(HOSTILE_NAMES))
        run = self.run_offline(["--input=n.jsonl"], files={"n.jsonl": text})
        self.assertEqual((run.status, run.stderr), (0, ""))
        for name in HOSTILE_NAMES:
            with self.subTest("screen_name", name=harness.escape_service_text(name)):
                self.assertNamed(run, name)
        for name in HOSTILE_NAMES:
            with self.subTest("argument", name=harness.escape_service_text(name)):
                run = self.run_offline(["--input=n.jsonl", name, name + "x"],
                                       files={"n.jsonl": text})
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertNamed(run, name)
                self.assertNamed(run, name + "x", tweets=False)

    def test_a_typed_menu_name(self):
        for name in HOSTILE_NAMES:
            with self.subTest(harness.escape_service_text(name)):
                with harness.fake_twitter([harness.Reply(body=b"[]")]) as fake:
                    run = harness.run_flockscope(fake, f"1\n{name}\n0\n")
                shown = harness.escape_service_text(name)
                self.assertEqual(run.stdout, harness.startup() + harness.MENU
                                 + harness.no_tweets(shown) + harness.MENU + harness.QUIT)


if __name__ == "__main__":
    harness.main()
