"""One whole session of the flockscope binary under valgrind's memcheck:
three timeline pages (the second gzip encoded) through the fake service,
the report, and the exit. Memcheck must find no invalid access, no use of
undefined values and no lost block. Skipped when valgrind is not
installed, or when the binary carries AddressSanitizer (the two cannot run
together)."""

from __future__ import annotations

import re
import shutil
import tempfile
import unittest
from pathlib import Path

import harness
from fake_twitter import Reply
from harness import MENU, QUIT, FlockscopeTestCase, aligned, canonical, expected_report, \
    fresh_statuses, page_body, run_flockscope, seam_pages, startup

SCREEN_NAME = "memcheck_e2e"
VALGRIND = shutil.which("valgrind")
MEMCHECK_EXIT = 9   # valgrind's exit status when it found an error


class MemcheckSessionTest(FlockscopeTestCase):

    def setUp(self):
        if VALGRIND is None:
            self.skipTest("memcheck skipped: valgrind is not installed")
        if harness.has_address_sanitizer(harness.OPTIONS.binary):
            self.skipTest("memcheck skipped: the binary is built with AddressSanitizer")

    def memcheck(self, fake, stdin: str, args=()):
        """Runs the binary under memcheck; checks that it found no error and
        no leak, and gives the run."""
        with tempfile.TemporaryDirectory(prefix="flockscope-memcheck-") as directory:
            log = Path(directory) / "memcheck.log"
            wrapper = [VALGRIND, "--tool=memcheck", "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect,possible",
                       f"--error-exitcode={MEMCHECK_EXIT}", f"--log-file={log}"]
            run = run_flockscope(fake, stdin, timeout=600, wrapper=wrapper, args=args)
            report = log.read_text(errors="replace")
        summary = "\n".join(line for line in report.splitlines()
                            if re.search(r"ERROR SUMMARY|lost:|reachable:|in use at exit", line))
        print("\n" + summary, flush=True)
        self.assertNotEqual(run.status, MEMCHECK_EXIT, report[-4000:])
        self.assertRegex(report, r"ERROR SUMMARY: 0 errors from 0 contexts")
        self.assertNotRegex(report, r"(definitely|indirectly|possibly) lost: [1-9]")
        return run

    def test_three_page_session_has_no_memory_error_or_leak(self):
        statuses = fresh_statuses(3 * 200 - 2, seed=9)
        replies = [Reply(body=page_body(page), gzip=(i == 1))
                   for i, page in enumerate(seam_pages(statuses, 3))]
        with harness.fake_twitter(replies) as fake:
            run = self.memcheck(fake, f"1\n{SCREEN_NAME}\n0\n")
        self.assertEqual(run.status, 3)
        self.assertEqual(run.stderr, "")
        self.assertEqual(len(fake.requests), 3)
        self.assertEqual(len(fake.connections), 1)
        blocks = [startup() + MENU, *expected_report(SCREEN_NAME, statuses), MENU + QUIT]
        self.assertEqual(aligned(blocks, run.stdout), canonical(blocks))

    def test_batch_side_by_side_has_no_memory_error_or_leak(self):
        statuses = fresh_statuses(2 * 200 - 1, seed=10)
        pages = [Reply(body=page_body(page), gzip=True) for page in seam_pages(statuses, 2)]
        scripts = {"pages": pages + [Reply(body=b"[]")],
                   "fails": [pages[0], Reply(status=500, body=b"down")],
                   "limited": [harness.rate_limited(2_000_000_000)]}
        with harness.fake_twitter(harness.route_by_screen_name(scripts),
                                  request_delay=0.05) as fake:
            run = self.memcheck(fake, "", args=["--json", *scripts])
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr.count("error: "), 2, run.stderr)
        self.assertEqual(len(run.stdout.splitlines()), 3)
        self.assertGreater(len(fake.connections), 1)


if __name__ == "__main__":
    harness.main()
