"""The browser kit: a headless Chromium without network loads pages written
by the test (hostile ones and a clean one) and a page made by the program's
HTML and SVG building blocks, and reports what they logged, requested,
drew and contain. Also the kit's PNG decoder against PNGs made here.

Options: --chromium PATH (empty: look on PATH; none found: skipped),
--sample PATH (the program that writes the building blocks' page).
"""

from __future__ import annotations

import argparse
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

import browser

OPTIONS = argparse.Namespace(chromium=None, sample=None)

CSP = ("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "style-src 'unsafe-inline'; img-src data:\">")

CLEAN_PAGE = f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">{CSP}<title>Clean</title>
<style>body{{font-family:sans-serif}} td{{padding:4px;border:1px solid #888}}</style></head>
<body><h1>Clean page</h1>
<table><caption>Top  words</caption>
<thead><tr><th>word</th><th>count</th></tr></thead>
<tbody><tr><td>&lt;script&gt;</td><td>12</td></tr><tr><td>caf\u00e9 \U0001f426</td><td>3</td></tr></tbody>
</table>
<table><tr><th>only</th></tr><tr><td>header row of th</td></tr></table>
<p><a href="https://example.com/" rel="noopener noreferrer">a link</a></p>
</body></html>
"""

# No policy: the image would be fetched if the kit let it.
EXTERNAL_IMAGE_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Image</title></head>
<body><p>An image from elsewhere:</p><img src="https://tracker.example/pixel.png?id=1">
</body></html>
"""

# Scripts that log, throw, request, and lie about the DOM to the page's own
# world; a handler attribute and links that are not http(s).
SCRIPT_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Script</title></head>
<body onload="console.warn('loaded')">
<script>
console.log("hello", 42);
console.error("broken");
Document.prototype.querySelectorAll = function () { return []; };
document.title = "changed";
new Image().src = "http://198.51.100.7/beacon";
setTimeout(function () { throw new Error("late boom"); }, 10);
</script>
<a href="javascript:alert(1)">js</a> <a href=" JaVaScRiPt:alert(2)">js2</a>
<a href="data:text/html,x">data</a> <a href="https://example.com/">fine</a>
<svg><a href="javascript:alert(3)"><text>svg link</text></a><script>1</script></svg>
<img src=x onerror="console.error('onerror ran')">
</body></html>
"""

BLANK_PAGE = f"""<!DOCTYPE html><html><head>{CSP}
<style>html,body{{margin:0;background:#fff}}</style></head><body></body></html>
"""


class BrowserKitTest(unittest.TestCase):
    browser_: browser.Browser

    @classmethod
    def setUpClass(cls) -> None:
        if not OPTIONS.chromium:
            raise unittest.SkipTest("chromium not found")
        cls.pages = tempfile.TemporaryDirectory(prefix="flockscope-pages-")
        started = time.monotonic()
        cls.browser_ = browser.Browser(OPTIONS.chromium)
        print(f"browser started in {time.monotonic() - started:.2f} s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.browser_.close()
        cls.pages.cleanup()

    def write(self, name: str, text: str) -> str:
        path = Path(self.pages.name) / name
        path.write_text(text, encoding="utf-8")
        return path.as_uri()

    def load(self, url: str, **options) -> browser.PageResult:
        started = time.monotonic()
        result = self.browser_.open(url, **options)
        print(f"{Path(url).name} {options or ''}: {time.monotonic() - started:.2f} s",
              file=sys.stderr)
        return result

    def test_clean_page(self) -> None:
        url = self.write("clean.html", CLEAN_PAGE)
        result = self.load(url)
        self.assertEqual(result.errors(), [])
        self.assertEqual(result.console, [])
        self.assertEqual(result.requests, [url])
        self.assertGreater(browser.distinct_pixels(result.screenshot), 10)
        self.assertEqual(result.dom["tables"], [
            {"caption": "Top words", "header": ["word", "count"],
             "rows": [["<script>", "12"], ["caf\u00e9 \U0001f426", "3"]]},
            {"caption": None, "header": ["only"], "rows": [["header row of th"]]},
        ])
        self.assertEqual((result.dom["scripts"], result.dom["handlers"],
                          result.dom["unsafe_links"], result.dom["links"]), (0, 0, 0, 1))
        self.assertEqual(result.dom["title"], "Clean")

    def test_external_image_is_blocked(self) -> None:
        url = self.write("image.html", EXTERNAL_IMAGE_PAGE)
        result = self.load(url)
        self.assertEqual(result.requests, [url, "https://tracker.example/pixel.png?id=1"])
        self.assertEqual([(source, level) for source, level, _ in result.log],
                         [("network", "error")])
        self.assertIn("ERR_BLOCKED_BY_CLIENT", result.log[0][2])
        self.assertEqual(len(result.errors()), 1)

    def test_scripts_and_handlers_are_seen(self) -> None:
        url = self.write("script.html", SCRIPT_PAGE)
        result = self.load(url)
        # The page's world was told querySelectorAll finds nothing; the
        # kit's own world still counts everything.
        self.assertEqual(result.dom["scripts"], 2)
        self.assertEqual(result.dom["handlers"], 2)
        self.assertEqual(result.dom["unsafe_links"], 4)
        self.assertEqual(result.dom["links"], 5)
        self.assertEqual(result.dom["title"], "changed")
        self.assertIn(("log", "hello 42"), result.console)
        self.assertIn(("error", "broken"), result.console)
        self.assertIn(("error", "onerror ran"), result.console)
        self.assertIn(("warning", "loaded"), result.console)
        self.assertEqual(len(result.exceptions), 1)
        self.assertIn("late boom", result.exceptions[0])
        self.assertEqual(result.requests[0], url)
        self.assertIn("http://198.51.100.7/beacon", result.requests)
        self.assertTrue(all(r.startswith(("file:", "http://198.51.100.7/")) for r in result.requests),
                        result.requests)

    def test_blank_page_has_one_pixel_value(self) -> None:
        result = self.load(self.write("blank.html", BLANK_PAGE))
        self.assertEqual(result.errors(), [])
        self.assertEqual(browser.distinct_pixels(result.screenshot), 1)

    def test_missing_file_fails(self) -> None:
        with self.assertRaisesRegex(browser.BrowserError, "ERR_FILE_NOT_FOUND"):
            self.browser_.open((Path(self.pages.name) / "missing.html").as_uri())

    def test_building_blocks_page(self) -> None:
        if not OPTIONS.sample:
            self.skipTest("no --sample program")
        path = Path(self.pages.name) / "sample.html"
        subprocess.run([str(OPTIONS.sample), str(path)], check=True, timeout=30)
        url = path.as_uri()
        light = self.load(url)
        self.assertEqual(light.errors(), [])
        self.assertEqual(light.requests, [url])
        dom = light.dom
        self.assertEqual((dom["scripts"], dom["handlers"], dom["unsafe_links"], dom["links"]),
                         (0, 0, 0, 1))
        self.assertEqual(dom["svgs"], 5)
        self.assertEqual(dom["title"], "Sample </title><script>alert(1)</script>")
        self.assertEqual(dom["tables"], [{
            "caption": "Top words </title><script>alert(1)</script>",
            "header": ["word", "count"],
            "rows": [["</title><script>alert(1)</script>", "12"],
                     ["<img src=x onerror=alert(1)>", "7"],
                     ["\\x1b]0;owned\\x07 \\u2028 \ufffd( \"q\" 'a'", "3"]],
        }])
        self.assertGreater(browser.distinct_pixels(light.screenshot), 50)
        # Within the width of an A4 page: nothing wider than the viewport.
        width, _, _, _ = browser.decode_png(light.screenshot)
        self.assertEqual(width, browser.VIEWPORT_WIDTH)

        dark = self.load(url, color_scheme="dark")
        self.assertEqual(dark.errors(), [])
        self.assertLess(sum(corner_pixel(dark.screenshot)), sum(corner_pixel(light.screenshot)))
        printed = self.load(url, media="print")
        self.assertEqual(printed.errors(), [])
        self.assertEqual(corner_pixel(printed.screenshot)[:3], (255, 255, 255))

    def test_browser_is_gone_after_close(self) -> None:
        other = browser.Browser(OPTIONS.chromium)
        group = other.process_group
        other.open(self.write("clean2.html", CLEAN_PAGE))
        self.assertGreater(len(browser.live_processes(group)), 1)  # with its helpers
        other.close()
        self.assertEqual(browser.live_processes(group), [])
        self.assertIsNone(other.process_group)
        with self.assertRaises(browser.BrowserError):
            other.call("Browser.getVersion", timeout=2)


def corner_pixel(png: bytes) -> tuple:
    _, _, channels, rows = browser.decode_png(png)
    return tuple(rows[0][:channels])


# -- the PNG decoder against PNGs made here ------------------------------------

def make_png(width: int, height: int, channels: int, pixels: bytes, filters: list) -> bytes:
    """A PNG of 8-bit `pixels`, row y filtered with filters[y % len(filters)]."""
    stride = width * channels
    raw = bytearray()
    previous = bytes(stride)
    for y in range(height):
        line = pixels[y * stride:(y + 1) * stride]
        kind = filters[y % len(filters)]
        out = bytearray()
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = a
            elif kind == 2:
                predictor = b
            elif kind == 3:
                predictor = (a + b) >> 1
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out.append((line[i] - predictor) & 0xFF)
        raw += bytes([kind]) + out
        previous = line

    def chunk(kind: bytes, body: bytes) -> bytes:
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    color = {1: 0, 3: 2, 4: 6}[channels]
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


class PngDecoderTest(unittest.TestCase):
    def test_every_filter_round_trips(self) -> None:
        width, height = 7, 10
        for channels in (1, 3, 4):
            pixels = bytes((x * 37 + y * 101 + c * 59 + (x * y) % 13) & 0xFF
                           for y in range(height) for x in range(width) for c in range(channels))
            for filters in ([0], [1], [2], [3], [4], [0, 1, 2, 3, 4]):
                png = make_png(width, height, channels, pixels, filters)
                w, h, ch, rows = browser.decode_png(png)
                self.assertEqual((w, h, ch), (width, height, channels))
                self.assertEqual(b"".join(rows), pixels, (channels, filters))
                distinct = {pixels[i:i + channels] for i in range(0, len(pixels), channels)}
                self.assertEqual(browser.distinct_pixels(png), len(distinct))

    def test_uniform_image_has_one_value(self) -> None:
        png = make_png(5, 4, 3, bytes([200, 10, 30]) * 20, [4, 1])
        self.assertEqual(browser.distinct_pixels(png), 1)

    def test_refuses_what_it_cannot_read(self) -> None:
        with self.assertRaises(browser.BrowserError):
            browser.decode_png(b"GIF89a")
        sixteen_bit = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" +
                       struct.pack(">IIBBBBB", 1, 1, 16, 2, 0, 0, 0) + b"\0\0\0\0")
        with self.assertRaisesRegex(browser.BrowserError, "depth 16"):
            browser.decode_png(sixteen_bit)


def main() -> None:
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--chromium", default="")
    parser.add_argument("--sample", type=Path)
    known, rest = parser.parse_known_args()
    OPTIONS.chromium = known.chromium or browser.find_chromium()
    OPTIONS.sample = known.sample.resolve() if known.sample else None
    if not OPTIONS.chromium:
        # The decoder's tests still run.
        print("browser skipped: chromium not found")
    unittest.main(module="__main__", argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
