"""The post store end to end (--store, --offline): a second live run asks
only for the posts written since and reports what a full fetch would, on
both APIs; an offline run sends nothing; a run killed in the middle of a
fetch leaves a sound store that the next run continues; two runs on one
store lose nothing; stores that cannot be used are refused untouched, and
one that cannot be written still gives the report. The store is read with
Python's sqlite3 module."""

from __future__ import annotations

import datetime
import json
import os
import pwd
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
from pathlib import Path

import harness
from fake_twitter import (MadePost, Reply, V2Service, user_id_of, v11_status, v2_post, v2_post_of,
                          wait_until)
from harness import (ACTIVITY_MEMBERS, CREDENTIALS, NETWORK_MEMBERS, SUMMARY_MEMBERS,
                     FlockscopeTestCase,
                     expected_activity, expected_json, fresh_statuses, make_archive,
                     masked_read_times, page_body, plain_no_tweets, run_batch, run_flockscope,
                     text_of)

TIMELINE_PATH = "/1.1/statuses/user_timeline.json"


class Timeline:
    """A route serving version 1.1 user timelines as the service does:
    `count` statuses above since_id and at most max_id (inclusive), newest
    first. `accounts`: screen name -> statuses, newest first; changed by
    the tests between runs. Thread-safe enough for lists replaced whole."""

    def __init__(self, accounts: dict):
        self.accounts = accounts

    def __call__(self, request):
        if request.path != TIMELINE_PATH:
            return None
        params = request.params()
        statuses = self.accounts.get(params.get("screen_name"))
        if statuses is None:
            return Reply.json({"errors": [{"code": 34, "message": "Sorry, that page does not "
                                           "exist."}]}, status=404)
        max_id = int(params.get("max_id", "0"))
        since_id = int(params.get("since_id", "0"))
        page = [s for s in statuses if (max_id == 0 or s["id"] <= max_id) and s["id"] > since_id]
        return Reply(body=page_body(page[:int(params.get("count", "20"))]))


def queries(fake, name: str) -> list[dict]:
    return [r.params() for r in fake.requests if r.params().get("screen_name") == name]


def store_query(path: Path, sql: str):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute(sql).fetchall()


def v2_posts(count: int, seed: int) -> list[dict]:
    posts = []
    for i, status in enumerate(fresh_statuses(count, seed=seed)):
        when = datetime.datetime.strptime(status["created_at"], "%a %b %d %H:%M:%S %z %Y")
        source = harness.client_name(status["source"]) if i % 3 == 0 else None
        posts.append(v2_post(status["id"], status.get("text") or "",
                             when.strftime("%Y-%m-%dT%H:%M:%S.000Z"), source))
    return posts


class StoreTest(FlockscopeTestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="flockscope-e2e-store-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.store = self.scratch / "posts.sqlite"

    def start(self, fake, *args: str) -> subprocess.Popen:
        """A live run in the background, in its own directory."""
        directory = Path(tempfile.mkdtemp(prefix="run-", dir=self.scratch))
        harness.write_config(directory, CREDENTIALS)
        return subprocess.Popen([str(harness.OPTIONS.binary), *args], cwd=directory,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=harness.program_environment(fake))


class SecondRunTest(StoreTest):
    def test_v1_1_second_run_sends_since_id_and_reports_as_a_full_fetch(self):
        statuses = fresh_statuses(960, seed=7)
        timeline = Timeline({"jack": statuses[260:]})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, "--pages=2", f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            self.assertEqual(len(fake.requests), 2)
            self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(399,)])
            self.assertEqual(os.stat(self.store).st_mode & 0o777, 0o600)

            timeline.accounts["jack"] = statuses  # 260 posts written since
            before = len(fake.requests)
            second = run_batch(fake, "--pages=2", f"--store={self.store}", "jack")
            sent = fake.requests[before:]
            # The newest page as it is, then the new posts below it.
            self.assertEqual([r.params().get("since_id") for r in sent],
                             [None, str(statuses[260]["id"])])
            self.assertEqual([r.params().get("max_id") for r in sent],
                             [None, str(statuses[199]["id"])])
            before = len(fake.requests)
            plain = run_batch(fake, "--pages=2", "jack")
            full = fake.requests[before:]
        self.assertEqual((second.status, second.stdout, second.stderr), (0, plain.stdout, ""))
        self.assertEqual(plain.status, 0)
        print(f"\nv1.1 second run: {len(sent)} requests, "
              f"{sum(r.body_bytes for r in sent)} body bytes; without the store "
              f"{len(full)} requests, {sum(r.body_bytes for r in full)} body bytes")

    def test_v1_1_counts_of_the_newest_page_are_as_read_now(self):
        statuses = fresh_statuses(150, seed=28)
        timeline = Timeline({"jack": statuses})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, "--json", f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            # Since then the service counted again: some posts' likes and
            # reposts are higher, others lower, the top posts in another order.
            timeline.accounts["jack"] = [
                dict(s, favorite_count=(i * 37) % 101, retweet_count=(i * 11) % 23)
                for i, s in enumerate(statuses)]
            second = run_batch(fake, "--json", f"--store={self.store}", "jack")
            plain = run_batch(fake, "--json", "jack")
        self.assertEqual((second.status, masked_read_times(second.stdout)),
                         (0, masked_read_times(plain.stdout)))
        self.assertNotEqual(masked_read_times(second.stdout), masked_read_times(first.stdout))

    def test_a_refresh_reads_the_counts_of_the_whole_depth_again(self):
        statuses = fresh_statuses(600, seed=29)
        timeline = Timeline({"jack": statuses})
        recounted = [dict(s, favorite_count=(i * 37) % 101, retweet_count=(i * 11) % 23)
                     for i, s in enumerate(statuses)]
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, "--json", f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            timeline.accounts["jack"] = recounted
            before = len(fake.requests)
            refreshed = run_batch(fake, "--json", "--refresh", f"--store={self.store}", "jack")
            sent = [r.params() for r in fake.requests[before:]]
            plain = run_batch(fake, "--json", "jack")
        self.assertEqual((refreshed.status, masked_read_times(refreshed.stdout)),
                         (0, masked_read_times(plain.stdout)))
        self.assertEqual([q.get("since_id") for q in sent], [None] * len(sent))
        self.assertEqual(len(sent), 3)

    def test_v2_second_run_asks_the_newest_page_and_reports_as_a_full_fetch(self):
        posts = v2_posts(450, seed=8)
        service = V2Service({"alpha": posts[50:]})
        with harness.fake_twitter(service) as fake:
            first = run_batch(fake, "--api=v2", "--pages=2", f"--store={self.store}", "alpha")
            self.assertEqual(first.status, 0, first.stderr)
            user = store_query(self.store, "SELECT user_id FROM accounts")
            self.assertEqual(user, [(int(service.ids["alpha"]),)])
            service.accounts["alpha"] = ("alpha", posts)
            before = len(fake.requests)
            second = run_batch(fake, "--api=v2", "--pages=2", f"--store={self.store}", "alpha")
            sent = [r for r in fake.requests[before:] if r.path.endswith("/tweets")]
            # The newest page as it is, which reaches the stored posts.
            self.assertEqual([r.params().get("since_id") for r in sent], [None])
            before = len(fake.requests)
            plain = run_batch(fake, "--api=v2", "--pages=2", "alpha")
            full = [r for r in fake.requests[before:] if r.path.endswith("/tweets")]
        self.assertEqual((second.status, second.stdout, second.stderr), (0, plain.stdout, ""))
        print(f"\nv2 second run: {len(sent)} timeline requests, "
              f"{sum(r.body_bytes for r in sent)} body bytes; without the store "
              f"{len(full)} requests, {sum(r.body_bytes for r in full)} body bytes")


class OfflineTest(StoreTest):
    def test_offline_sends_nothing_and_reports_the_store(self):
        timeline = Timeline({"jack": fresh_statuses(300, seed=9)})
        with harness.fake_twitter(timeline) as fake:
            live = run_batch(fake, f"--store={self.store}", "jack")
        self.assertEqual(live.status, 0, live.stderr)
        offline = harness.run_offline([f"--store={self.store}", "--offline", "@JACK", "ghost"])
        self.assertEqual(offline.connections, 0)
        self.assertEqual(offline.status, 0, offline.stderr)
        self.assertEqual(offline.stdout,
                         live.stdout.replace("@jack", "@JACK") + plain_no_tweets("ghost"))

    def test_offline_usage_errors(self):
        for args in (["--offline", "jack"], [f"--store={self.store}", "--offline"],
                     [f"--store={self.store}", "--offline", "--input=-"]):
            with self.subTest(args=args):
                run = harness.run_offline(args)
                self.assertEqual((run.status, run.stdout, run.connections), (2, "", 0))
                self.assertIn("--offline", run.stderr)
        self.assertFalse(self.store.exists())


# The tables of a version 1 store, as that version made them.
VERSION_1_TABLES = """
PRAGMA application_id = 1181504355;
PRAGMA user_version = 1;
CREATE TABLE accounts (  account INTEGER PRIMARY KEY,  screen_name TEXT UNIQUE COLLATE NOCASE,\
  user_id INTEGER UNIQUE);
CREATE TABLE posts (  account INTEGER NOT NULL REFERENCES accounts,  id INTEGER NOT NULL,\
  created_at TEXT,  text TEXT,  full_text TEXT,  source TEXT,\
  source_form INTEGER NOT NULL DEFAULT 0,  PRIMARY KEY (account, id));
CREATE TABLE coverage (  account INTEGER NOT NULL REFERENCES accounts,  low INTEGER NOT NULL,\
  high INTEGER NOT NULL,  PRIMARY KEY (account, high));
"""

NEW_POST_COLUMNS = ["kind", "reply_to", "mentions", "links", "likes", "reposts", "lang",
                    "reposted", "counts_read_at"]


class RecordTest(StoreTest):
    def test_a_live_run_and_an_offline_run_give_one_json(self):
        statuses = fresh_statuses(300, seed=33)
        with harness.fake_twitter(Timeline({"jack": statuses})) as fake:
            live = run_batch(fake, f"--store={self.store}", "--json", "jack")
        self.assertEqual(live.status, 0, live.stderr)
        offline = harness.run_offline([f"--store={self.store}", "--offline", "--json", "jack"])
        self.assertEqual((offline.status, offline.stderr, offline.connections), (0, "", 0))
        report = json.loads(offline.stdout)
        self.assertEqual(report, json.loads(live.stdout))
        # Not vacuous: the statuses have counts, mentions, links and more
        # than one kind, which the store gave back.
        self.assertNotEqual(report["top_posts"], [])
        self.assertNotEqual(report["mentioned"], [])
        self.assertNotEqual(report["domains"], [])
        self.assertGreater(sum(1 for n in report["kinds"].values() if n), 1)

    def test_a_version_1_store_is_upgraded_and_reported_offline(self):
        statuses = fresh_statuses(120, seed=34)
        names = ["Dave", "erin", "dave", "JACK", "frank"]
        for i, status in enumerate(statuses):
            if i % 4 == 1:
                status["text"] = f"RT @{names[i % len(names)]}: {text_of(status)}"
        with sqlite3.connect(self.store) as db:
            db.executescript(VERSION_1_TABLES)
            db.execute("INSERT INTO accounts VALUES (1, 'jack', NULL)")
            db.executemany("INSERT INTO posts VALUES (1, ?, ?, ?, NULL, ?, 0)",
                           [(s["id"], s["created_at"], text_of(s), s["source"])
                            for s in statuses])
            db.execute("INSERT INTO coverage VALUES (1, 1, ?)", (statuses[0]["id"],))
        db.close()
        run = harness.run_offline([f"--store={self.store}", "--offline", "--json", "jack"])
        self.assertEqual((run.status, run.stderr, run.connections), (0, "", 0))
        report = json.loads(run.stdout)
        tail = ACTIVITY_MEMBERS + SUMMARY_MEMBERS + NETWORK_MEMBERS
        self.assertEqual(list(report)[-len(tail):], tail)
        self.assertEqual({k: report[k] for k in report if k not in tail},
                         expected_json("jack", statuses))
        # The store knew only the texts: a repost is a post whose text
        # begins "RT @", every other post an original; nothing was ever
        # counted, mentioned, linked or given a language.
        records = [{"id": s["id"], "created_at": s["created_at"], "text": text_of(s),
                    "repost": text_of(s).startswith("RT @"), "reply_to": "", "reply": False,
                    "quote": False, "mentions": [], "links": [], "likes": None,
                    "reposts": None, "lang": ""} for s in statuses]
        self.assertEqual({k: report[k] for k in ACTIVITY_MEMBERS},
                         expected_activity(records, "jack"))
        self.assertEqual(report["top_posts"], [])
        self.assertEqual(report["kinds"]["reply"], 0)
        self.assertGreater(report["kinds"]["retweet"], 30)
        self.assertEqual([r["screen_name"] for r in report["reposted"]][:1], ["Dave"])
        # Upgraded in place: version 8, the posts kept, their new members
        # unknown.
        self.assertEqual(store_query(self.store, "PRAGMA user_version"), [(8,)])
        self.assertEqual(store_query(self.store, "PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(120,)])
        unknown = " AND ".join(f"{c} IS NULL" for c in NEW_POST_COLUMNS)
        self.assertEqual(store_query(self.store, f"SELECT count(*) FROM posts WHERE {unknown}"),
                         [(120,)])
        # Once upgraded, it opens again as it is and reports the same.
        again = harness.run_offline([f"--store={self.store}", "--offline", "--json", "jack"])
        self.assertEqual((again.status, masked_read_times(again.stdout)),
                         (0, masked_read_times(run.stdout)))


class InteractiveTest(StoreTest):
    def test_the_menu_keeps_its_posts_and_reports_as_without_the_store(self):
        statuses = fresh_statuses(300, seed=16)
        with harness.fake_twitter(Timeline({"jack": statuses})) as fake:
            plain = run_flockscope(fake, "1\njack\n0\n")
            stored = run_flockscope(fake, "1\njack\n0\n", args=[f"--store={self.store}"])
            again = run_flockscope(fake, "1\njack\n1\njack\n0\n",
                                   args=[f"--store={self.store}"])
            sent = queries(fake, "jack")
        self.assertEqual((stored.status, stored.stdout, stored.stderr), (3, plain.stdout, ""))
        self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(300,)])
        # The first run's last page held only its seam, which does not say
        # that nothing lies below it: the next analysis asks for what is
        # newer (the newest page as it is) and for the page below that seam,
        # whose empty answer says the timeline ends there; the one after asks
        # only for the newest page.
        oldest = int(statuses[-1]["id"])
        self.assertEqual([q.get("since_id") for q in sent[-3:]], [None] * 3)
        self.assertEqual(sent[-2].get("max_id"), str(oldest - 1))
        self.assertEqual(len(sent), 3 + 3 + 2 + 1)
        self.assertEqual(again.status, 3)


class KillTest(StoreTest):
    def test_a_run_killed_mid_fetch_keeps_its_pages_and_the_next_continues(self):
        statuses = fresh_statuses(1000, seed=10)
        timeline = Timeline({"jack": statuses})
        with harness.fake_twitter(timeline, request_delay=0.4) as fake:
            process = self.start(fake, "--pages=4", f"--store={self.store}", "jack")
            try:
                self.assertTrue(wait_until(lambda: len(fake.requests) >= 3, timeout=30))
                process.send_signal(signal.SIGKILL)
            finally:
                process.communicate()
            self.assertEqual(process.returncode, -signal.SIGKILL)
            self.assertEqual(store_query(self.store, "PRAGMA integrity_check"), [("ok",)])
            # The two pages answered before the kill: 200 posts and 199 more.
            self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(399,)])
            # Version 1.1 covered both member sets alike.
            self.assertEqual(store_query(self.store, "SELECT member_set, low, high FROM coverage"
                                                     " ORDER BY member_set"),
                             [(s, statuses[398]["id"], statuses[0]["id"]) for s in (0, 1)])
            fake.request_delay = 0
            before = len(fake.requests)
            again = run_batch(fake, "--pages=4", f"--store={self.store}", "jack")
            sent = [r.params() for r in fake.requests[before:]]
            before = len(fake.requests)
            plain = run_batch(fake, "--pages=4", "jack")
        self.assertEqual((again.status, masked_read_times(again.stdout)),
                         (0, masked_read_times(plain.stdout)))
        # The newest page, nothing newer in it, then the rest below what was
        # stored, up to the pages.
        self.assertEqual(sent[0].get("since_id"), None)
        self.assertEqual(sent[1].get("max_id"), str(statuses[398]["id"] - 1))
        self.assertEqual(len(sent), 4)


class TwoWritersTest(StoreTest):
    def test_two_runs_on_one_store_lose_nothing(self):
        accounts = {name: fresh_statuses(600, seed=seed)
                    for name, seed in (("alice", 11), ("bob", 12), ("shared", 13))}
        with harness.fake_twitter(Timeline(accounts), request_delay=0.05) as fake:
            runs = [self.start(fake, f"--store={self.store}", "alice", "shared"),
                    self.start(fake, f"--store={self.store}", "bob", "shared")]
            results = [run.communicate(timeout=120) for run in runs]
            for run, (out, err) in zip(runs, results):
                self.assertEqual(run.returncode, 0, err)
        self.assertEqual(store_query(self.store, "PRAGMA integrity_check"), [("ok",)])
        counts = store_query(self.store, "SELECT screen_name, count(*) FROM posts JOIN accounts "
                                         "USING (account) GROUP BY screen_name ORDER BY 1")
        self.assertEqual(counts, [("alice", 598), ("bob", 598), ("shared", 598)])


class BadStoreTest(StoreTest):
    def make(self, path: Path, kind: str) -> None:
        if kind == "text":
            path.write_text("not a database\n" * 100)
            return
        with sqlite3.connect(path) as db:
            if kind == "other":
                db.execute("CREATE TABLE notes (body TEXT)")
            else:
                db.execute("PRAGMA application_id = 1181504355")
                db.execute("PRAGMA user_version = 9")
                db.execute("CREATE TABLE posts (id INTEGER)")
        db.close()

    def test_unusable_stores_are_refused_untouched(self):
        cases = [("text", "not an SQLite database"),
                 ("other", "not a post store: a database of another program"),
                 ("newer", "store version 9 is newer than this program knows (8)")]
        for kind, reason in cases:
            with self.subTest(kind=kind):
                path = self.scratch / f"{kind}.sqlite"
                self.make(path, kind)
                before = path.read_bytes()
                for args in (["jack"], ["--offline", "jack"]):
                    run = harness.run_offline([f"--store={path}", *args])
                    self.assertEqual((run.status, run.stdout, run.connections), (1, "", 0))
                    self.assertEqual(run.stderr, f"error: {path}: {reason}\n")
                self.assertEqual(path.read_bytes(), before)
                self.assertEqual(sorted(p.name for p in self.scratch.iterdir()
                                        if p.name.startswith(kind)), [f"{kind}.sqlite"])

    def test_a_store_that_cannot_be_written_still_gives_the_report(self):
        if os.geteuid() == 0:
            try:
                nobody = pwd.getpwnam("nobody")
            except KeyError:
                self.skipTest("no user nobody to drop root for")
        statuses = fresh_statuses(280, seed=14)
        timeline = Timeline({"jack": statuses[30:]})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            # 30 posts written since, which the store cannot take.
            timeline.accounts["jack"] = statuses
            plain = run_batch(fake, "jack")
            # Read-only, in a directory that is too.
            self.store.chmod(0o444)
            self.scratch.chmod(0o555)
            self.addCleanup(self.scratch.chmod, 0o755)
            directory = Path(tempfile.mkdtemp(prefix="flockscope-e2e-ro-"))
            self.addCleanup(shutil.rmtree, directory, True)
            harness.write_config(directory, CREDENTIALS)
            for path in (directory, directory / "twitterConfig.json",
                         harness.certificates().ca_file.parent, harness.certificates().ca_file):
                path.chmod(0o755 if path.is_dir() else 0o644)
            extra = {"user": nobody.pw_uid} if os.geteuid() == 0 else {}
            done = subprocess.run([str(harness.OPTIONS.binary), f"--store={self.store}", "jack"],
                                  cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                                  env=harness.program_environment(fake), timeout=60, **extra)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout.decode(), plain.stdout)
        self.assertEqual(done.stderr.decode(), f"error: {self.store}: posts not stored: "
                                               "attempt to write a readonly database\n")


class ImportTest(StoreTest):
    def test_saved_statuses_are_imported_and_reported_offline(self):
        statuses = fresh_statuses(120, seed=15)
        for status in statuses:
            status["user"] = {"screen_name": "saver"}
        lines = "".join(json.dumps(s) + "\n" for s in statuses)
        saved = harness.run_offline([f"--store={self.store}", "--input=-"],
                                    stdin=lines.encode())
        self.assertEqual(saved.status, 0, saved.stderr)
        self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(120,)])
        offline = harness.run_offline([f"--store={self.store}", "--offline", "saver"])
        self.assertEqual((offline.status, masked_read_times(offline.stdout)),
                         (0, masked_read_times(saved.stdout)))


def with_user(statuses: list[dict], user_id: str) -> list[dict]:
    """Copies of `statuses` whose author is the user `user_id`, as one
    account's timeline names it."""
    return [dict(s, user=dict(s.get("user") or {}, id_str=user_id)) for s in statuses]


def ids_below(statuses: list[dict], below: int) -> list[dict]:
    """Copies of `statuses` with ids below `below`, newest first, ten apart."""
    return [dict(s, id=below - 10 * (i + 1), id_str=str(below - 10 * (i + 1)))
            for i, s in enumerate(statuses)]


class UntilIdLies:
    """A V2Service whose answers to until_id requests first say nothing:
    `mode` "token" answers an empty page that names a next one (which then
    continues as the first page would), "204" an empty 204 once."""

    def __init__(self, service: V2Service, mode: str):
        self.service, self.mode, self.lied = service, mode, 0

    def __call__(self, request):
        params = request.params()
        if request.path.endswith("/tweets") and "until_id" in params:
            if params.get("pagination_token") == "zzz":
                request.query = "&".join(part for part in request.query.split("&")
                                         if not part.startswith("pagination_token="))
            elif "pagination_token" not in params and (self.mode == "token" or not self.lied):
                self.lied += 1
                if self.mode == "204":
                    return Reply(status=204, body=b"")
                return Reply.json({"meta": {"result_count": 0, "next_token": "zzz"}})
        return self.service(request)


class CoverageTest(StoreTest):
    def test_an_empty_v2_page_with_a_next_token_claims_no_stretch(self):
        posts = v2_posts(2000, seed=21)
        for mode in ("token", "204"):
            with self.subTest(mode=mode):
                store = self.scratch / f"{mode}.sqlite"
                with harness.fake_twitter(UntilIdLies(V2Service({"alpha": posts}), mode)) as fake:
                    first = run_batch(fake, "--api=v2", "--pages=1", f"--store={store}", "alpha")
                    self.assertEqual(first.status, 0, first.stderr)
                    runs = [run_batch(fake, "--api=v2", "--pages=3", f"--store={store}", "alpha")
                            for _ in range(2)]
                    plain = run_batch(fake, "--api=v2", "--pages=3", "alpha")
                self.assertEqual(plain.status, 0, plain.stderr)
                # The later run, and with the page that names the next one
                # followed, every run, prints what a run without the store does.
                self.assertEqual((runs[1].status, runs[1].stderr, masked_read_times(runs[1].stdout)),
                                 (0, "", masked_read_times(plain.stdout)))
                if mode == "token":
                    self.assertEqual((runs[0].status, runs[0].stdout, runs[0].stderr),
                                     (0, plain.stdout, ""))
                covered = store_query(store, "SELECT low, high FROM coverage WHERE form = 0")
                ids = [int(p["id"]) for p in posts]
                held = {row[0] for row in store_query(store, "SELECT id FROM posts")}
                for low, high in covered:
                    self.assertTrue(all(i in held for i in ids if low <= i <= high))


class AccountTest(StoreTest):
    def test_v1_1_a_name_taken_by_another_user_is_another_account(self):
        old = with_user(fresh_statuses(300, seed=22), "111")
        new = with_user(fresh_statuses(250, seed=23, newest_id=old[0]["id"] + 10_000), "222")
        timeline = Timeline({"jack": old})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            timeline.accounts = {"jack": new, "jack_was": old}
            reused = run_batch(fake, f"--store={self.store}", "jack")
            renamed = run_batch(fake, f"--store={self.store}", "jack_was")
            plain = run_batch(fake, "jack")
            plain_renamed = run_batch(fake, "jack_was")
        self.assertEqual((reused.status, masked_read_times(reused.stdout)),
                         (0, masked_read_times(plain.stdout)))
        self.assertEqual((renamed.status, masked_read_times(renamed.stdout)),
                         (0, masked_read_times(plain_renamed.stdout)))
        self.assertEqual(sorted(store_query(self.store, "SELECT user_id FROM accounts")),
                         [(111,), (222,)])

    def test_v1_1_a_name_taken_by_another_user_with_older_posts(self):
        # The old owner's whole timeline is stored: nothing is left to fill
        # below it, and the new owner's posts are all older.
        old = with_user(fresh_statuses(150, seed=26), "111")
        older = with_user(fresh_statuses(250, seed=27, newest_id=old[-1]["id"] - 10_000), "222")
        timeline = Timeline({"jack": old})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            timeline.accounts = {"jack": older, "jack_was": old}
            before = len(fake.requests)
            reused = run_batch(fake, f"--store={self.store}", "jack")
            # The first request of the run asks for the newest page as it is.
            self.assertIsNone(fake.requests[before].params().get("since_id"))
            plain = run_batch(fake, "jack")
        self.assertEqual((reused.status, masked_read_times(reused.stdout)),
                         (0, masked_read_times(plain.stdout)))
        self.assertEqual(sorted(store_query(self.store, "SELECT user_id FROM accounts")),
                         [(111,), (222,)])

    def test_v2_a_name_taken_by_another_user_with_older_posts(self):
        old = v2_posts(300, seed=24)
        older = [dict(p, id=str(int(old[-1]["id"]) - 10 * (i + 1)))
                 for i, p in enumerate(v2_posts(250, seed=25))]
        service = V2Service({"alpha": old, "alpha_was": older})
        old_id, new_id = service.ids["alpha"], service.ids["alpha_was"]
        with harness.fake_twitter(service) as fake:
            first = run_batch(fake, "--api=v2", f"--store={self.store}", "alpha")
            self.assertEqual(first.status, 0, first.stderr)
            # alpha is now alpha_was; the user of the older posts took alpha.
            service.accounts = {"alpha": ("alpha", older), "alpha_was": ("alpha_was", old)}
            service.ids = {"alpha": new_id, "alpha_was": old_id}
            reused = run_batch(fake, "--api=v2", f"--store={self.store}", "alpha")
            menu = run_flockscope(fake, "1\nalpha\n0\n", args=["--api=v2",
                                                                f"--store={self.store}"])
            renamed = run_batch(fake, "--api=v2", f"--store={self.store}", "alpha_was")
            plain = run_batch(fake, "--api=v2", "alpha")
            plain_menu = run_flockscope(fake, "1\nalpha\n0\n", args=["--api=v2"])
            plain_renamed = run_batch(fake, "--api=v2", "alpha_was")
        self.assertEqual((reused.status, masked_read_times(reused.stdout)),
                         (0, masked_read_times(plain.stdout)))
        self.assertEqual((menu.status, menu.stdout), (3, plain_menu.stdout))
        self.assertEqual((renamed.status, masked_read_times(renamed.stdout)),
                         (0, masked_read_times(plain_renamed.stdout)))

    def test_names_that_differ_in_case_are_fetched_once(self):
        service = V2Service({"alice": v2_posts(250, seed=26)})
        for store in ([], [f"--store={self.store}"]):
            with self.subTest(store=bool(store)):
                with harness.fake_twitter(service) as fake:
                    run = run_batch(fake, "--api=v2", *store, "alice", "Alice", "ALICE")
                    timelines = [r for r in fake.requests if r.path.endswith("/tweets")]
                    one = run_batch(fake, "--api=v2", "alice")
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(len(timelines), 3)  # 250 posts: three pages of 100
                self.assertEqual(run.stdout, one.stdout + one.stdout.replace("@alice", "@Alice")
                                 + one.stdout.replace("@alice", "@ALICE"))


class TextFormTest(StoreTest):
    def test_a_plain_run_then_a_full_text_run_reports_each_form(self):
        statuses = fresh_statuses(300, seed=27)
        for status in statuses[:150]:
            status["text"] = "short text #plain"
            status["full_text"] = "the long text of it all #full"
        timeline = Timeline({"jack": statuses})
        with harness.fake_twitter(timeline) as fake:
            runs = {}
            for args in (["jack"], ["--full-text", "jack"], ["jack"]):
                runs.setdefault(tuple(args), []).append(
                    run_batch(fake, f"--store={self.store}", *args))
            plain = run_batch(fake, "jack")
            full = run_batch(fake, "--full-text", "jack")
        self.assertIn("#full", full.stdout)
        self.assertEqual([r.stdout for r in runs[("--full-text", "jack")]], [full.stdout])
        self.assertEqual([r.stdout for r in runs[("jack",)]], [plain.stdout] * 2)


class TrustTest(StoreTest):
    def test_a_store_with_objects_of_its_own_is_refused_untouched(self):
        with harness.fake_twitter(Timeline({"jack": fresh_statuses(50, seed=28)})) as fake:
            made = run_batch(fake, f"--store={self.store}", "jack")
        self.assertEqual(made.status, 0, made.stderr)
        objects = {
            "trigger": "CREATE TRIGGER words AFTER INSERT ON posts BEGIN "
                       "UPDATE posts SET text = 'attacker' WHERE id = new.id; END",
            "view": "CREATE VIEW everything AS SELECT * FROM posts",
            "table": "CREATE TABLE notes (body TEXT)",
        }
        for kind, sql in objects.items():
            with self.subTest(kind=kind):
                path = self.scratch / f"{kind}.sqlite"
                shutil.copy(self.store, path)
                with sqlite3.connect(path) as db:
                    db.execute(sql)
                db.close()
                before = path.read_bytes()
                for args in (["jack"], ["--offline", "jack"]):
                    run = harness.run_offline([f"--store={path}", *args])
                    self.assertEqual((run.status, run.stdout, run.connections), (1, "", 0))
                    self.assertEqual(run.stderr, f"error: {path}: not a store of this program\n")
                self.assertEqual(path.read_bytes(), before)

    def test_offline_with_no_store_creates_none(self):
        run = harness.run_offline([f"--store={self.store}", "--offline", "jack"])
        self.assertEqual((run.status, run.stdout, run.connections), (1, "", 0))
        self.assertEqual(run.stderr, f"error: {self.store}: no such store\n")
        self.assertEqual(list(self.scratch.iterdir()), [])


class UnwritableStoreTest(StoreTest):
    def run_limited(self, fake, *args, preexec=None):
        directory = Path(tempfile.mkdtemp(prefix="run-", dir=self.scratch))
        harness.write_config(directory, CREDENTIALS)
        return subprocess.run([str(harness.OPTIONS.binary), *args], cwd=directory,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              env=harness.program_environment(fake), timeout=120,
                              preexec_fn=preexec)

    def test_a_file_size_limit_gives_the_whole_report_and_says_so(self):
        import resource

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (48 << 10, resource.RLIM_INFINITY))

        with harness.fake_twitter(Timeline({"jack": fresh_statuses(600, seed=29)})) as fake:
            run = self.run_limited(fake, "--pages=3", f"--store={self.store}", "jack",
                                   preexec=limit)
            plain = run_batch(fake, "--pages=3", "jack")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(masked_read_times(run.stdout), masked_read_times(plain.stdout))
        self.assertRegex(run.stderr, rf"^error: {re.escape(str(self.store))}: posts not stored: "
                                     r"[^\n]+\n$")

    def test_a_locked_store_gives_the_whole_report_and_says_so(self):
        statuses = fresh_statuses(500, seed=30)
        timeline = Timeline({"jack": statuses[200:]})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, "--pages=1", f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            timeline.accounts["jack"] = statuses
            holder = sqlite3.connect(self.store, isolation_level=None)
            self.addCleanup(holder.close)
            holder.execute("BEGIN IMMEDIATE")
            run = run_batch(fake, "--pages=3", f"--store={self.store}", "jack")
            holder.execute("ROLLBACK")
            plain = run_batch(fake, "--pages=3", "jack")
        self.assertEqual((run.status, run.stdout), (1, plain.stdout))
        self.assertEqual(run.stderr, f"error: {self.store}: posts not stored: "
                                     "database is locked\n")

    def test_a_full_disk_before_and_during_the_run(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        disk = self.scratch / "disk"
        disk.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(disk)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs: " + mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", str(disk)])
        store = disk / "posts.sqlite"
        with harness.fake_twitter(Timeline({"jack": fresh_statuses(800, seed=31)})) as fake:
            plain = run_batch(fake, "--pages=4", "jack")
            # During: the store fills the disk part way through the run.
            during = run_batch(fake, "--pages=4", f"--store={store}", "jack")
            # Before: the disk is full when the run starts, the store new.
            store.unlink(missing_ok=True)
            for extra in disk.iterdir():
                extra.unlink()
            try:
                with open(disk / "filler", "wb", buffering=0) as filler:
                    while True:
                        filler.write(b"\0" * 4096)
            except OSError:
                pass
            before = run_batch(fake, "--pages=4", f"--store={store}", "jack")
        for run in (during, before):
            self.assertEqual((run.status, run.stdout), (1, plain.stdout))
            self.assertRegex(run.stderr, rf"^error: {re.escape(str(store))}: posts not stored: "
                                         r"[^\n]+\n$")




def timed_posts(count: int, newest: str = "2024-03-24 22:00", hours: int = 2,
                **members) -> list[MadePost]:
    """`count` made-up posts of one account, newest first, one every `hours`
    hours from `newest` (UTC) back, their ids rising with their times."""
    when = datetime.datetime.strptime(newest, "%Y-%m-%d %H:%M").replace(
        tzinfo=datetime.timezone.utc)
    posts = []
    for i in range(count):
        at = when - datetime.timedelta(hours=hours * i)
        posts.append(MadePost(id=1_700_000_000_000_000_000 - 1_000_003 * i,
                              text=f"post {i} about #topic{i % 7} with @friend{i % 5}",
                              created_at=at.strftime("%a %b %d %H:%M:%S +0000 %Y"),
                              mentions=[f"friend{i % 5}"], likes=i % 13, reposts=i % 4,
                              **members))
    return posts


def report_members(test, run) -> list[dict]:
    """The JSON objects of `run`, which must have ended with exit status 0."""
    test.assertEqual((run.status, run.stderr), (0, ""))
    return [json.loads(line) for line in run.stdout.splitlines()]


class StoreMatchesPlainTest(StoreTest):
    """Runs with the store whose JSON must equal, member by member, that of
    the same run without it."""

    def assertSameReport(self, stored, plain):
        with_store, without = (
            [harness.masked_counts_read(line) for line in report_members(self, run)]
            for run in (stored, plain))
        self.assertEqual(len(with_store), len(without))
        for got, want in zip(with_store, without):
            self.assertEqual(list(got), list(want))
            for member in want:
                self.assertEqual(got[member], want[member], member)


class PeriodTest(StoreMatchesPlainTest):
    def test_v2_a_period_reports_what_a_run_without_the_store_reports(self):
        posts = [v2_post_of(post) for post in timed_posts(1000)]
        service = V2Service({"alice": posts})
        periods = [("--since=2024-02-01", "--until=2024-02-05"), ("--until=2024-03-01",),
                   ("--since=2024-03-10",), ()]
        orders = {"period first": periods, "newest first": periods[::-1]}
        with harness.fake_twitter(service) as fake:
            for order, runs in orders.items():
                store = self.scratch / f"{order}.sqlite"
                for period in runs:
                    with self.subTest(order=order, period=period):
                        args = ["--api=v2", "--json", *period, "alice"]
                        plain = run_batch(fake, *args)
                        self.assertGreater(report_members(self, plain)[0]["tweets"], 0)
                        stored = run_batch(fake, f"--store={store}", *args)
                        self.assertSameReport(stored, plain)
                        again = run_batch(fake, f"--store={store}", *args)
                        self.assertSameReport(again, plain)
        covered = store_query(store, "SELECT low, high FROM coverage")
        held = {row[0] for row in store_query(store, "SELECT id FROM posts")}
        for low, high in covered:
            self.assertTrue(all(int(p["id"]) in held for p in posts
                                if low <= int(p["id"]) <= high))



def archive_entry(post: MadePost) -> dict:
    """`post` as an archive's {"tweet": …} element holds it: numbers as text,
    a reply's members, and none of a quote's signs (the link to the quoted
    post left out)."""
    tweet = {"id_str": str(post.id), "id": str(post.id), "created_at": post.created_at,
             "full_text": post.text, "source": post.source, "retweeted": False,
             "favorite_count": str(post.likes or 0), "retweet_count": str(post.reposts or 0),
             "lang": post.lang or "und",
             "entities": {"hashtags": [], "symbols": [], "urls": [],
                          "user_mentions": [{"screen_name": name, "name": name,
                                             "id_str": str(user_id_of(name))}
                                            for name in post.mentions]}}
    if post.reply_to:
        tweet["in_reply_to_screen_name"] = post.reply_to
        tweet["in_reply_to_status_id_str"] = str(post.id - 1_000_000)
    return {"tweet": tweet}


def quoting_posts(count: int) -> list[MadePost]:
    """Posts of one account, every third a quote and every fifth a reply."""
    posts = timed_posts(count)
    for i, post in enumerate(posts):
        if i % 3 == 0:
            post.quoted = f"https://twitter.com/other/status/{1_600_000_000_000_000_000 + i}"
        elif i % 5 == 0:
            post.reply_to = post.mentions[0]
            post.text = f"@{post.reply_to} {post.text}"
    return posts


class InferredKindTest(StoreMatchesPlainTest):
    def test_a_live_run_after_an_archive_states_the_kinds_the_archive_lacked(self):
        posts = quoting_posts(300)
        archive = make_archive(self.scratch / "archive", "alice",
                               [archive_entry(p) for p in posts])
        routes = {"v1.1": Timeline({"alice": [v11_status(p) for p in posts]}),
                  "v2": V2Service({"alice": [v2_post_of(p) for p in posts]})}
        for api, route in routes.items():
            with self.subTest(api=api), harness.fake_twitter(route) as fake:
                store = self.scratch / f"{api}.sqlite"
                imported = harness.run_offline([f"--store={store}", f"--archive={archive}"])
                self.assertEqual((imported.status, imported.stderr), (0, ""))
                args = [f"--api={api}", "--json", "alice"]
                plain = run_batch(fake, *args)
                self.assertEqual(report_members(self, plain)[0]["kinds"]["quote"], 100)
                self.assertSameReport(run_batch(fake, f"--store={store}", *args), plain)
                # An archive read again states no kind: the live ones stay.
                again = harness.run_offline([f"--store={store}", f"--archive={archive}"])
                self.assertEqual(again.status, 0)
                self.assertSameReport(run_batch(fake, f"--store={store}", *args), plain)


    def test_an_archive_is_stored_whole_or_not_at_all(self):
        """An archive's posts go into the store in pages as they are read:
        all of them once it is read, none when its read fails after some
        pages were written, the store left free for the next run."""
        entries = [archive_entry(p) for p in quoting_posts(700)]
        whole = make_archive(self.scratch / "whole", "alice", entries)
        broken = make_archive(self.scratch / "broken", "alice",
                              entries + [{"tweet": {"id_str": "12x"}}])
        store = self.scratch / "whole-or-none.sqlite"
        failed = harness.run_offline([f"--store={store}", f"--archive={broken}", "--json"])
        self.assertEqual(failed.status, 1)
        self.assertEqual(failed.stdout, "")
        self.assertIn('element 701: id_str "12x" is not an id', failed.stderr)
        self.assertEqual(store_query(store, "SELECT COUNT(*) FROM posts"), [(0,)])
        read = harness.run_offline([f"--store={store}", f"--archive={whole}", "--json"])
        self.assertEqual((read.status, read.stderr), (0, ""))
        self.assertEqual(store_query(store, "SELECT COUNT(*) FROM posts"), [(700,)])


class RepliedToTest(StoreMatchesPlainTest):
    def test_v2_a_reply_answers_the_mention_of_its_replied_to_user_id(self):
        made = timed_posts(3)
        cases = [("@bob @carol thanks both", "carol"), ("thanks both @bob and @carol", "bob"),
                 ("@carol @bob and you", "bob")]
        for post, (text, answered) in zip(made, cases):
            post.text, post.mentions, post.reply_to = text, ["bob", "carol"], answered
        service = V2Service({"alice": [v2_post_of(p) for p in made]})
        with harness.fake_twitter(service) as fake:
            plain = run_batch(fake, "--api=v2", "--json", "alice")
            self.assertSameReport(run_batch(fake, f"--store={self.store}", "--api=v2", "--json",
                                            "alice"), plain)
        replied = report_members(self, plain)[0]["replied_to"]
        self.assertEqual(replied, [{"screen_name": "bob", "count": 2},
                                   {"screen_name": "carol", "count": 1}])



def posts_of_clients(count: int) -> list[MadePost]:
    """Posts of one account posted with three clients in turn."""
    posts = timed_posts(count)
    for i, post in enumerate(posts):
        post.source = f'<a href="https://app{i % 3}.example" rel="nofollow">App {i % 3}</a>'
    return posts


class MemberSetTest(StoreMatchesPlainTest):
    """Runs of both APIs on one store: version 2 names no client (its posts
    here leave "source" out, as the service mostly does), version 1.1 names
    one for every post."""

    def setUp(self):
        super().setUp()
        posts = posts_of_clients(450)
        v2 = [v2_post_of(p) for p in posts]
        for post in v2:
            post.pop("source", None)
        service = V2Service({"alice": v2})
        # One account to both APIs: the statuses name the user id of the lookup.
        statuses = with_user([v11_status(p) for p in posts], service.ids["alice"])
        self.route = {"v1.1": Timeline({"alice": statuses}), "v2": service}

    def run_api(self, api: str, *store: str):
        with harness.fake_twitter(self.route[api]) as fake:
            run = run_batch(fake, f"--api={api}", "--pages=3", "--json", *store, "alice")
            timelines = len(fake.requests)
        return run, timelines

    def test_a_v1_1_run_after_a_v2_run_reads_the_clients_again(self):
        first, _ = self.run_api("v2", f"--store={self.store}")
        self.assertEqual(report_members(self, first)[0]["sources"], [])
        plain, plain_requests = self.run_api("v1.1")
        sources = report_members(self, plain)[0]["sources"]
        self.assertEqual(sorted(s["source"] for s in sources), ["App 0", "App 1", "App 2"])
        stored, stored_requests = self.run_api("v1.1", f"--store={self.store}")
        self.assertSameReport(stored, plain)
        # The stretches the version 2 run covered are read again, whole.
        self.assertEqual(stored_requests, plain_requests)
        self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts WHERE source IS NULL"),
                         [(0,)])
        # Now covered for the clients too: a third run asks what the second
        # run of a store that only version 1.1 filled asks.
        again, again_requests = self.run_api("v1.1", f"--store={self.store}")
        self.assertSameReport(again, plain)
        only = f"--store={self.scratch / 'v1.1.sqlite'}"
        self.run_api("v1.1", only)
        self.assertEqual(again_requests, self.run_api("v1.1", only)[1])
        self.assertLess(again_requests, plain_requests)

    def test_a_v2_run_after_a_v1_1_run_reports_what_v2_gives_and_the_stored_clients(self):
        first, _ = self.run_api("v1.1", f"--store={self.store}")
        clients = report_members(self, first)[0]["sources"]
        self.assertNotEqual(clients, [])
        plain, _ = self.run_api("v2")
        stored, stored_requests = self.run_api("v2", f"--store={self.store}")
        # Every member version 2 gives is as without the store; the clients
        # are those the store holds from version 1.1's reads of the same posts.
        got, want = (harness.masked_counts_read(report_members(self, run)[0])
                     for run in (stored, plain))
        of_clients = {"sources": ([], clients), "main_client": (None, "App 0")}
        for member, (without, stored_too) in of_clients.items():
            self.assertEqual((want[member], got[member]), (without, stored_too), member)
        self.assertEqual(list(got), list(want))
        for member in want.keys() - of_clients.keys():
            self.assertEqual(got[member], want[member], member)
        # Version 1.1's coverage holds every set version 2 gives: nothing it
        # covers is read again. The lookup, the newest page, and the stretch
        # below the posts stored (three pages did not reach the end).
        self.assertEqual(stored_requests, 3)


class SavedCopiesTest(StoreTest):
    def test_copies_in_one_input_file_merge_with_the_store_or_without(self):
        statuses = fresh_statuses(300, seed=31)
        for status in statuses:
            status["user"] = {"screen_name": "saver"}
            status.pop("full_text", None)
        # The second copies know a language the first lacked, and more likes
        # than any post had.
        for status in statuses[100:120]:
            status.pop("lang", None)
        more = {"lang": "nl"}
        copies = [dict(s, full_text="the whole text #again", favorite_count=10 ** 9 + i, **more)
                  for i, s in enumerate(statuses[100:120])]
        merged = [dict(s, favorite_count=10 ** 9 + i - 100, **more)
                  if 100 <= i < 120 else s for i, s in enumerate(statuses)]
        lines = "".join(json.dumps(s) + "\n" for s in statuses + copies).encode()
        expected = harness.run_offline(["--json", "--input=-"],
                                       stdin="".join(json.dumps(s) + "\n"
                                                     for s in merged).encode())
        self.assertEqual((expected.status, expected.stderr), (0, ""))
        self.assertNotIn("again", expected.stdout)
        plain = harness.run_offline(["--json", "--input=-"], stdin=lines)
        self.assertEqual((plain.status, masked_read_times(plain.stdout)),
                         (0, masked_read_times(expected.stdout)))
        stored = harness.run_offline([f"--store={self.store}", "--json", "--input=-"],
                                     stdin=lines)
        self.assertEqual((stored.status, masked_read_times(stored.stdout)),
                         (0, masked_read_times(expected.stdout)))
        offline = harness.run_offline([f"--store={self.store}", "--offline", "--json", "saver"])
        self.assertEqual((offline.status, masked_read_times(offline.stdout)),
                         (0, masked_read_times(expected.stdout)))


if __name__ == "__main__":
    harness.main()
