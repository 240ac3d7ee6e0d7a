"""Names and labels whose characters could reorder or disguise what the
report shows, read where a real browser draws them: saved statuses
(--input) of accounts named "mallory" + U+202E (RIGHT-TO-LEFT OVERRIDE),
"victim" and a Hebrew name, their clients "bob" and "bo" + U+200B + "b", as
one HTML page opened in a headless Chromium (browser.py) and as a batch's
text report.

In the page, the letters of "@victim" are drawn left to right wherever it
is written (after the override, in the list of names); the Hebrew name's
letters right to left in its own cells; the two clients with different
widths; no chart tooltip holds a raw override. In the text report, the
override and the zero-width space are written as "\\u202e" and "\\u200b".

Skipped ("browser skipped: …") where no chromium is installed (the text
report is checked regardless).
"""

from __future__ import annotations

import json
import shutil
import tempfile
import unittest
from pathlib import Path

import browser
import harness
from harness import FlockscopeTestCase

RLO = "\u202e"
ZWSP = "\u200b"
MALLORY = "mallory" + RLO
HEBREW = "\u05e9\u05dc\u05d5\u05dd"  # shalom
CLIENTS = ["bob", "bo" + ZWSP + "b"]
# Every character that reorders text or hides itself, as the page must not
# hold it raw in a name or a label.
INVISIBLE = [chr(c) for c in [*range(0x202A, 0x202F), *range(0x2066, 0x206A),
                              *range(0x200B, 0x200E), 0x2060, 0xFEFF]]

# Where each character of every occurrence of a word in the page's text
# is drawn: for each word, a list (one per occurrence) of
# {"where": the enclosing element's tag, "x": [the centre of each
# character's box]}.
MEASURE = r"""
((words) => {
  const nodes = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) nodes.push(walker.currentNode);
  const centre = (node, i) => {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const box = range.getClientRects()[0];
    return box ? [box.left + box.width / 2, box.top + box.height / 2] : null;
  };
  const found = {};
  for (const word of words) {
    found[word] = [];
    for (const node of nodes) {
      for (let at = node.data.indexOf(word); at >= 0; at = node.data.indexOf(word, at + 1)) {
        const points = [];
        for (let i = 0; i < word.length; ++i) points.push(centre(node, at + i));
        found[word].push({where: node.parentElement.closest("p,td,th,h2,dd,text,title").tagName,
                          at: points});
      }
    }
  }
  const widths = {};
  for (const cell of document.querySelectorAll("td")) {
    const range = document.createRange();
    range.selectNodeContents(cell);
    widths[cell.textContent] = range.getBoundingClientRect().width;
  }
  const titles = Array.from(document.querySelectorAll("svg title"), (t) => t.textContent);
  return {found, widths, titles};
})(WORDS)
"""


def saved_status(name: str, status_id: int, day: int, client: str) -> dict:
    return {"created_at": f"Mon Mar {day:02d} 10:15:00 +0000 2021", "id": status_id,
            "id_str": str(status_id), "text": f"morning post number {day}",
            "source": f'<a href="http://example.com/" rel="nofollow">{client}</a>',
            "user": {"screen_name": name}, "favorite_count": day, "retweet_count": 1,
            "lang": "en", "is_quote_status": False,
            "entities": {"hashtags": [], "user_mentions": [], "urls": []}}


def statuses() -> list:
    """Six posts of each account, newest first, half from each client."""
    out, next_id = [], 7_000_000
    for name in (MALLORY, "victim", HEBREW):
        for day in range(12, 6, -1):
            out.append(saved_status(name, next_id, day, CLIENTS[day % 2]))
            next_id -= 1
    return out


def in_reading_order(points: list, rightward: bool) -> bool:
    """Whether characters drawn at `points` read in order: each on a lower
    line than the one before, or on its line to its right (`rightward`) or
    left."""
    for (x1, y1), (x2, y2) in zip(points, points[1:]):
        if abs(y1 - y2) < 2:
            if (x2 > x1) != rightward:
                return False
        elif y2 < y1:
            return False
    return True


def on_one_line(points: list) -> bool:
    return max(y for _, y in points) - min(y for _, y in points) < 2


class BidiTest(FlockscopeTestCase):
    @classmethod
    def setUpClass(cls) -> None:
        super().setUpClass()
        cls.scratch = Path(tempfile.mkdtemp(prefix="flockscope-e2e-bidi-"))
        cls.saved = cls.scratch / "saved.jsonl"
        cls.saved.write_text("".join(json.dumps(s) + "\n" for s in statuses()),
                             encoding="utf-8")

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.scratch, True)

    def test_the_text_report_shows_invisible_characters(self):
        run = harness.run_offline([f"--input={self.saved}"])
        self.assertEqual(run.status, 0, run.stderr)
        for shown in ("user selected: @mallory\\u202e\n", "User @mallory\\u202e analysis finished",
                      "User @victim analysis finished", f"User @{HEBREW} analysis finished",
                      "bo\\u200bb"):
            self.assertIn(shown, run.stdout)
        for raw in INVISIBLE:
            self.assertNotIn(raw, run.stdout, f"U+{ord(raw):04X}")

    def test_the_page_draws_names_in_their_own_order(self):
        chromium = browser.find_chromium()
        if not chromium:
            raise unittest.SkipTest("browser skipped: chromium not found")
        page = self.scratch / "bidi.html"
        run = harness.run_offline([f"--input={self.saved}", "--format=html", "-o", str(page)])
        self.assertEqual(run.status, 0, run.stderr)
        words = ["@victim", HEBREW, *CLIENTS, "bo\\u200bb"]
        with browser.Browser(chromium) as chrome:
            result = chrome.open(page.as_uri(),
                                 measure=MEASURE.replace("WORDS", json.dumps(words)))
        self.assertEqual(result.errors(), [])
        found, widths = result.measured["found"], result.measured["widths"]

        # "@victim" in the list of names after the override (on one line),
        # in the comparison and in its heading: each letter right of the one
        # before.
        self.assertEqual(sorted({o["where"] for o in found["@victim"]}), ["H2", "P", "TD"])
        for occurrence in found["@victim"]:
            self.assertTrue(in_reading_order(occurrence["at"], True), occurrence)
            if occurrence["where"] in ("P", "H2"):
                self.assertTrue(on_one_line(occurrence["at"]), occurrence)

        # The Hebrew name reads right to left wherever it is drawn.
        self.assertIn("TD", {o["where"] for o in found[HEBREW]})
        for occurrence in found[HEBREW]:
            self.assertTrue(in_reading_order(occurrence["at"], False), occurrence)

        # The clients that differ only by a zero-width space look different:
        # the second is written visibly, wider than the first.
        self.assertNotIn(CLIENTS[1], widths)
        self.assertGreater(widths["bo\\u200bb"], widths["bob"] + 10)

        # The tooltips cannot be isolated: they hold no raw override.
        self.assertIn("bo\\u200bb: 3", result.measured["titles"])
        for title in result.measured["titles"]:
            for raw in INVISIBLE:
                self.assertNotIn(raw, title)


if __name__ == "__main__":
    harness.main()
