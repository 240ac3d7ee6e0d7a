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
import shutil
import signal
import sqlite3
import subprocess
import tempfile
from pathlib import Path

import harness
from fake_twitter import Reply, V2Service, v2_post, wait_until
from harness import CREDENTIALS, FlockscopeTestCase, fresh_statuses, page_body, run_flockscope
from test_batch import plain_no_tweets, run_batch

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
        statuses = fresh_statuses(760, seed=7)
        timeline = Timeline({"jack": statuses[60:]})
        with harness.fake_twitter(timeline) as fake:
            first = run_batch(fake, "--pages=2", f"--store={self.store}", "jack")
            self.assertEqual(first.status, 0, first.stderr)
            self.assertEqual(len(fake.requests), 2)
            self.assertEqual(store_query(self.store, "SELECT count(*) FROM posts"), [(399,)])
            self.assertEqual(os.stat(self.store).st_mode & 0o777, 0o600)

            timeline.accounts["jack"] = statuses  # 60 posts written since
            before = len(fake.requests)
            second = run_batch(fake, "--pages=2", f"--store={self.store}", "jack")
            sent = fake.requests[before:]
            # The 60 new posts, then the page of just the seam post.
            self.assertEqual([r.params().get("since_id") for r in sent],
                             [str(statuses[60]["id"])] * 2)
            self.assertEqual([r.params().get("max_id") for r in sent],
                             [None, str(statuses[59]["id"])])
            before = len(fake.requests)
            plain = run_batch(fake, "--pages=2", "jack")
            full = fake.requests[before:]
        self.assertEqual((second.status, second.stdout, second.stderr), (0, plain.stdout, ""))
        self.assertEqual(plain.status, 0)
        print(f"\nv1.1 second run: {len(sent)} requests, "
              f"{sum(r.body_bytes for r in sent)} body bytes; without the store "
              f"{len(full)} requests, {sum(r.body_bytes for r in full)} body bytes")

    def test_v2_second_run_sends_since_id_and_reports_as_a_full_fetch(self):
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
            self.assertEqual([r.params().get("since_id") for r in sent], [posts[50]["id"]])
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
        # Each later analysis asks only for what is newer: one empty answer.
        self.assertEqual([q.get("since_id") for q in sent[-2:]], [str(statuses[0]["id"])] * 2)
        self.assertEqual(len(sent), 3 + 3 + 2)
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
            self.assertEqual(store_query(self.store, "SELECT low, high FROM coverage"),
                             [(statuses[398]["id"], statuses[0]["id"])])
            fake.request_delay = 0
            before = len(fake.requests)
            again = run_batch(fake, "--pages=4", f"--store={self.store}", "jack")
            sent = [r.params() for r in fake.requests[before:]]
            before = len(fake.requests)
            plain = run_batch(fake, "--pages=4", "jack")
        self.assertEqual((again.status, again.stdout), (0, plain.stdout))
        # Nothing newer, then the rest below what was stored, up to the pages.
        self.assertEqual(sent[0].get("since_id"), str(statuses[0]["id"]))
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
                db.execute("PRAGMA user_version = 2")
                db.execute("CREATE TABLE posts (id INTEGER)")
        db.close()

    def test_unusable_stores_are_refused_untouched(self):
        cases = [("text", "not an SQLite database"),
                 ("other", "not a post store: a database of another program"),
                 ("newer", "store version 2 is newer than this program knows (1)")]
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
        self.assertEqual((offline.status, offline.stdout), (0, saved.stdout))


if __name__ == "__main__":
    harness.main()
