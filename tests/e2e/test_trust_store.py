"""End-to-end sessions whose trust comes from a hashed certificate
directory: SSL_CERT_DIR names it (alone or in a colon-separated list) and
SSL_CERT_FILE is unset, as on a system whose store is only its directory.
A peer chained to a CA installed there is accepted; without it the peer is
refused before any request. Every run talks only to the fake service on
127.0.0.1."""

from __future__ import annotations

import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import harness
from fake_twitter import Reply
from harness import (MENU, QUIT, FlockscopeTestCase, Run, aligned, canonical, expected_report,
                     fresh_statuses, no_tweets, page_body, startup)

SCREEN_NAME = "trust_e2e"


def install_hashed(ca_file: Path, directory: Path) -> Path:
    """Copies `ca_file` into `directory` under the name OpenSSL's hashed
    directory lookup opens for its subject: <subject hash>.0."""
    done = subprocess.run([harness.OPTIONS.openssl, "x509", "-subject_hash", "-noout",
                           "-in", str(ca_file)], check=True, capture_output=True, text=True,
                          timeout=60)
    target = directory / f"{done.stdout.strip()}.0"
    shutil.copyfile(ca_file, target)
    return target


def run_with_cert_dir(fake, cert_dir: str, stdin: str) -> Run:
    """harness.run_flockscope, with SSL_CERT_DIR=`cert_dir` and no
    SSL_CERT_FILE."""
    env = harness.program_environment(fake)
    del env["SSL_CERT_FILE"]
    env["SSL_CERT_DIR"] = cert_dir
    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-run-") as directory:
        harness.write_config(Path(directory), harness.CREDENTIALS)
        started = time.monotonic()
        done = subprocess.run([str(harness.OPTIONS.binary)], input=stdin.encode("utf-8"),
                              capture_output=True, cwd=directory, env=env,
                              timeout=harness.RUN_TIMEOUT)
        elapsed = time.monotonic() - started
    return Run(done.returncode, harness.decode(done.stdout), harness.decode(done.stderr),
               elapsed)


class HashedDirectoryTest(FlockscopeTestCase):

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="flockscope-e2e-store-")
        self.addCleanup(scratch.cleanup)
        self.with_ca = Path(scratch.name) / "with-ca"
        self.empty = Path(scratch.name) / "empty"
        self.with_ca.mkdir()
        self.empty.mkdir()
        installed = install_hashed(harness.certificates().ca_file, self.with_ca)
        self.assertRegex(installed.name, r"^[0-9a-f]{8}\.0$")

    def test_peer_chained_to_a_ca_in_the_directory_is_accepted(self):
        statuses = fresh_statuses(50, seed=11)
        for label, cert_dir in (("the directory alone", str(self.with_ca)),
                                ("second in a list", f"{self.empty}:{self.with_ca}")):
            with self.subTest(label):
                replies = [Reply(body=page_body(statuses)), Reply(body=b"[]")]
                with harness.fake_twitter(replies) as fake:
                    run = run_with_cert_dir(fake, cert_dir, f"1\n{SCREEN_NAME}\n0\n")
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stderr, "")
                self.assertEqual(len(fake.requests), 2)
                self.assertEqual(len(fake.connections), 1)
                self.assertEqual(fake.failures, [])
                for request in fake.requests:
                    self.assertTrue(request.oauth.valid, request.oauth.problem)
                blocks = [startup() + MENU, *expected_report(SCREEN_NAME, statuses), MENU + QUIT]
                self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))
                self.assertNoSecretText(run, fake.requests)

    def test_peer_is_refused_when_the_directory_lacks_its_ca(self):
        with harness.fake_twitter([Reply(body=b"[]")]) as fake:
            run = run_with_cert_dir(fake, str(self.empty), "1\njack\n0\n")
        self.assertEqual(run.status, 3)
        self.assertEqual(run.stdout, startup() + MENU + no_tweets("jack") + MENU + QUIT)
        self.assertRefusedPeer(run, fake)


if __name__ == "__main__":
    harness.main()
