"""A headless Chromium for the end-to-end tests of HTML pages, driven over
the DevTools protocol on a pipe (--remote-debugging-pipe: JSON messages
separated by NUL bytes, commands on the browser's fd 3, answers and events
on its fd 4), in Python 3 with the standard library only.

The browser has no network: every host resolves to nothing, every request
goes to a proxy at 127.0.0.1:9 where nothing listens, the page's network is
emulated offline, and every request other than file: and data: is failed
before it leaves (Fetch interception). Each Browser has a fresh profile in a
temporary directory, runs in its own process group and is killed, with
every process it started, when it is closed (also when a timeout struck).

    with Browser() as browser:
        result = browser.open(Path("page.html").as_uri())
    result.console     # [(level, text)] from console.* calls
    result.log         # [(source, level, text)] from Log.entryAdded
    result.exceptions  # [text] from Runtime.exceptionThrown
    result.requests    # [url] of every request the page made, the page first
    result.screenshot  # PNG bytes of the whole page
    result.dom         # {"tables": [{"caption", "header", "rows"}],
                       #  "scripts", "handlers", "unsafe_links", "links", "title"}
    distinct_pixels(result.screenshot)   # number of distinct pixel values

Every wait is bounded: BrowserError is raised when the browser does not
start, answer or load in time, or exits.
"""

from __future__ import annotations

import base64
import dataclasses
import fcntl
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib
from typing import Any, Optional

# The viewport: an A4 page's width at 96 dots per inch.
VIEWPORT_WIDTH = 794
VIEWPORT_HEIGHT = 1123
# Screenshots stop at this height, so that a runaway page stays cheap.
MAX_SCREENSHOT_HEIGHT = 8000

START_TIMEOUT = 30.0
COMMAND_TIMEOUT = 15.0
LOAD_TIMEOUT = 20.0
# After the load event, events are collected until none came for this long.
SETTLE_TIME = 0.3


class BrowserError(Exception):
    pass


def find_chromium() -> Optional[str]:
    """The path of Debian's chromium (or another Chromium) or None."""
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


@dataclasses.dataclass
class PageResult:
    url: str
    console: list = dataclasses.field(default_factory=list)
    log: list = dataclasses.field(default_factory=list)
    exceptions: list = dataclasses.field(default_factory=list)
    requests: list = dataclasses.field(default_factory=list)
    screenshot: bytes = b""
    dom: dict = dataclasses.field(default_factory=dict)
    # The value of the `measure` expression given to Browser.open, if any.
    measured: Any = None

    def errors(self) -> list:
        """Every console message, log entry and exception of level error
        or warning, as text."""
        found = [f"console.{level}: {text}" for level, text in self.console
                 if level in ("error", "warning", "assert")]
        found += [f"log {source} {level}: {text}" for source, level, text in self.log
                  if level in ("error", "warning")]
        found += [f"exception: {text}" for text in self.exceptions]
        return found


# Runs in an isolated world, so that the page's own objects cannot change
# what it sees.
DOM_EXTRACTION = r"""
(() => {
  const norm = (s) => (s || "").replace(/\s+/g, " ").trim();
  const cells = (row) => Array.from(row.cells, (c) => norm(c.textContent));
  const tables = Array.from(document.querySelectorAll("table"), (t) => {
    let header = [];
    let rows = Array.from(t.rows);
    if (t.tHead && t.tHead.rows.length) {
      header = cells(t.tHead.rows[0]);
      rows = rows.filter((r) => r.parentElement !== t.tHead);
    } else if (rows.length && Array.from(rows[0].cells).every((c) => c.tagName === "TH")) {
      header = cells(rows[0]);
      rows = rows.slice(1);
    }
    return {caption: t.caption ? norm(t.caption.textContent) : null, header,
            rows: rows.map(cells)};
  });
  const all = Array.from(document.querySelectorAll("*"));
  const handlers = all.filter((e) =>
      Array.from(e.attributes).some((a) => a.name.toLowerCase().startsWith("on"))).length;
  const links = Array.from(document.querySelectorAll("a[*|href], area[href]"));
  const unsafe = links.filter((a) => {
    const href = a.getAttribute("href") ??
                 a.getAttributeNS("http://www.w3.org/1999/xlink", "href");
    // A link to an element of the page itself ("#id") goes nowhere else.
    if (href && href.length > 1 && href[0] === "#" &&
        document.getElementById(href.slice(1)) !== null) {
      return false;
    }
    try {
      const protocol = new URL(href, document.baseURI).protocol;
      return protocol !== "http:" && protocol !== "https:";
    } catch (e) {
      return true;
    }
  }).length;
  return {tables, scripts: document.querySelectorAll("script").length, handlers,
          unsafe_links: unsafe, links: links.length, title: document.title,
          svgs: document.querySelectorAll("svg").length,
          height: document.documentElement.scrollHeight};
})()
"""


class Browser:
    def __init__(self, chromium: Optional[str] = None, start_timeout: float = START_TIMEOUT):
        self.chromium = chromium or find_chromium()
        if not self.chromium:
            raise BrowserError("chromium not found")
        self._profile = tempfile.mkdtemp(prefix="flockscope-chromium-")
        self._next_id = 0
        self._answers: dict = {}
        self._events: "queue.Queue[dict]" = queue.Queue()
        self._lock = threading.Condition()
        self._closed = False
        self._stderr = tempfile.TemporaryFile()
        self._process: Optional[subprocess.Popen] = None
        try:
            self._start(start_timeout)
        except BaseException:
            self.close()
            raise

    # -- process --------------------------------------------------------

    def _arguments(self) -> list:
        arguments = [
            self.chromium,
            "--headless=new",
            "--remote-debugging-pipe",
            f"--user-data-dir={self._profile}",
            "--proxy-server=127.0.0.1:9",
            "--proxy-bypass-list=<-loopback>",
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-default-apps",
            "--disable-domain-reliability",
            "--disable-extensions",
            "--disable-sync",
            "--disable-client-side-phishing-detection",
            "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication",
            "--disable-dev-shm-usage",
            "--metrics-recording-only",
            "--no-pings",
            "--hide-scrollbars",
            "--mute-audio",
            f"--window-size={VIEWPORT_WIDTH},{VIEWPORT_HEIGHT}",
            "about:blank",
        ]
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to run as root.
            arguments.insert(1, "--no-sandbox")
        return arguments

    def _start(self, timeout: float) -> None:
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Move the child's ends above 3 and 4 first, so that dup2 onto 3
        # and 4 cannot overwrite one with the other.
        child_r = fcntl_dupfd(to_browser_r)
        child_w = fcntl_dupfd(from_browser_w)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def place_pipes() -> None:
            os.dup2(child_r, 3)
            os.dup2(child_w, 4)

        try:
            self._process = subprocess.Popen(
                self._arguments(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=self._stderr, pass_fds=(3, 4), preexec_fn=place_pipes,
                start_new_session=True, env=dict(os.environ, LANG="C.UTF-8"))
        finally:
            os.close(child_r)
            os.close(child_w)
        self._write = os.fdopen(to_browser_w, "wb", buffering=0)
        self._read_fd = from_browser_r
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        self.call("Browser.getVersion", timeout=timeout)

    def _read_loop(self) -> None:
        buffer = b""
        with os.fdopen(self._read_fd, "rb", buffering=0) as pipe:
            while True:
                try:
                    chunk = pipe.read(1 << 16)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                buffer += chunk
                while b"\0" in buffer:
                    message, buffer = buffer.split(b"\0", 1)
                    self._dispatch(json.loads(message))
        with self._lock:
            self._closed = True
            self._lock.notify_all()

    def _dispatch(self, message: dict) -> None:
        if "id" in message:
            with self._lock:
                self._answers[message["id"]] = message
                self._lock.notify_all()
        else:
            self._events.put(message)

    @property
    def process_group(self) -> Optional[int]:
        """The browser's process group while it runs."""
        return self._process.pid if self._process is not None else None

    def stderr(self) -> str:
        if self._stderr.closed:
            return ""
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def close(self) -> None:
        """Kills the browser and every process it started; removes its
        profile. Safe to call twice."""
        if self._process is not None:
            if self._process.poll() is None:
                try:
                    self.call("Browser.close", timeout=3)
                except BrowserError:
                    pass
            try:
                os.killpg(self._process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            # Its helpers (zygote, renderers, GPU) die with the group; wait
            # until none of them runs any more.
            deadline = time.monotonic() + 10
            while live_processes(self._process.pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self._process = None
            try:
                self._write.close()
            except OSError:
                pass
        self._stderr.close()
        shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self) -> "Browser":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # -- protocol -------------------------------------------------------

    def send(self, method: str, params: Optional[dict] = None,
             session: Optional[str] = None) -> int:
        self._next_id += 1
        message: dict = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            self._write.write(json.dumps(message).encode() + b"\0")
        except (OSError, ValueError) as error:  # ValueError: closed by close()
            raise BrowserError(f"{method}: browser gone ({error})") from error
        return self._next_id

    def wait_answer(self, number: int, method: str, timeout: float) -> dict:
        deadline = time.monotonic() + timeout
        with self._lock:
            while number not in self._answers:
                left = deadline - time.monotonic()
                if self._closed:
                    raise BrowserError(f"{method}: browser exited: {self.stderr()[-2000:]}")
                if left <= 0:
                    raise BrowserError(f"{method}: no answer within {timeout} s")
                self._lock.wait(left)
            answer = self._answers.pop(number)
        if "error" in answer:
            raise BrowserError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def call(self, method: str, params: Optional[dict] = None,
             session: Optional[str] = None, timeout: float = COMMAND_TIMEOUT) -> dict:
        return self.wait_answer(self.send(method, params, session), method, timeout)

    # -- pages ----------------------------------------------------------

    def open(self, url: str, color_scheme: Optional[str] = None,
             media: Optional[str] = None, timeout: float = LOAD_TIMEOUT,
             measure: Optional[str] = None) -> PageResult:
        """Loads `url` in a new tab (offline), waits for its load event and
        then for quiet, and returns what it logged and requested, a full
        page screenshot and its DOM summary. `color_scheme` ("light",
        "dark") and `media` ("print", "screen") are emulated when given.
        `measure`: a JavaScript expression evaluated, like the DOM summary,
        in an isolated world once the page is laid out (e.g. where
        Range.getClientRects draws characters); its JSON value is
        `measured`."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        result = PageResult(url=url)
        try:
            for method, params in (
                    ("Runtime.enable", {}),
                    ("Log.enable", {}),
                    ("Page.enable", {}),
                    ("Network.enable", {}),
                    ("Network.setCacheDisabled", {"cacheDisabled": True}),
                    ("Network.emulateNetworkConditions",
                     {"offline": True, "latency": 0, "downloadThroughput": -1,
                      "uploadThroughput": -1}),
                    ("Fetch.enable", {"patterns": [{"urlPattern": "*"}]}),
                    ("Emulation.setDeviceMetricsOverride",
                     {"width": VIEWPORT_WIDTH, "height": VIEWPORT_HEIGHT,
                      "deviceScaleFactor": 1, "mobile": False}),
            ):
                self.call(method, params, session)
            features = [{"name": "prefers-color-scheme", "value": color_scheme}] \
                if color_scheme else []
            if features or media:
                self.call("Emulation.setEmulatedMedia",
                          {"media": media or "", "features": features}, session)
            navigation = self.send("Page.navigate", {"url": url}, session)
            deadline = time.monotonic() + timeout
            loaded = False
            answered = False
            while not (loaded and answered):
                if not answered:
                    with self._lock:
                        answered = navigation in self._answers
                    if answered:
                        answer = self.wait_answer(navigation, "Page.navigate", 1)
                        if answer.get("errorText"):
                            raise BrowserError(f"navigate {url}: {answer['errorText']}")
                event = self._next_event(deadline, f"load of {url}")
                if event is not None:
                    loaded |= self._record(event, session, result) == "Page.loadEventFired"
            # Quiet: what the page does right after its load event.
            while True:
                event = self._next_event(time.monotonic() + SETTLE_TIME, None)
                if event is None:
                    break
                self._record(event, session, result)
            result.dom = self._extract(session)
            if measure is not None:
                result.measured = self._extract(session, measure)
            result.screenshot = self._screenshot(session)
            # Anything the extraction or the screenshot made the page do.
            while (event := self._next_event(time.monotonic() + 0.05, None)) is not None:
                self._record(event, session, result)
        finally:
            try:
                self.call("Target.closeTarget", {"targetId": target}, timeout=5)
            except BrowserError:
                pass
        return result

    def _next_event(self, deadline: float, waiting_for: Optional[str]) -> Optional[dict]:
        left = deadline - time.monotonic()
        if left <= 0:
            if waiting_for:
                raise BrowserError(f"{waiting_for}: timed out")
            return None
        try:
            return self._events.get(timeout=left)
        except queue.Empty:
            if waiting_for:
                raise BrowserError(f"{waiting_for}: timed out") from None
            return None

    def _record(self, event: dict, session: str, result: PageResult) -> str:
        method = event.get("method", "")
        if event.get("sessionId") != session:
            return ""
        params = event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(arg.get("value", arg.get("description", "")))
                            for arg in params.get("args", []))
            result.console.append((params.get("type", ""), text))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            result.log.append((entry.get("source", ""), entry.get("level", ""),
                               entry.get("text", "")))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            described = details.get("exception", {}).get("description", "")
            result.exceptions.append(f"{details.get('text', '')} {described}".strip())
        elif method == "Network.requestWillBeSent":
            result.requests.append(params.get("request", {}).get("url", ""))
        elif method == "Fetch.requestPaused":
            # Only the page's own file and inline data may load.
            request_url = params.get("request", {}).get("url", "")
            if request_url.startswith(("file:", "data:")):
                self.send("Fetch.continueRequest", {"requestId": params["requestId"]}, session)
            else:
                self.send("Fetch.failRequest", {"requestId": params["requestId"],
                                                "errorReason": "BlockedByClient"}, session)
        return method

    def _extract(self, session: str, expression: str = DOM_EXTRACTION) -> Any:
        frame = self.call("Page.getFrameTree", {}, session)["frameTree"]["frame"]["id"]
        world = self.call("Page.createIsolatedWorld",
                          {"frameId": frame, "worldName": "flockscope-check"},
                          session)["executionContextId"]
        answer = self.call("Runtime.evaluate",
                           {"expression": expression, "contextId": world,
                            "returnByValue": True}, session)
        if "exceptionDetails" in answer:
            raise BrowserError(f"DOM extraction failed: {answer['exceptionDetails']}")
        return answer["result"].get("value")

    def _screenshot(self, session: str) -> bytes:
        metrics = self.call("Page.getLayoutMetrics", {}, session)
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        width = max(1, min(int(size["width"] + 0.5), 4 * VIEWPORT_WIDTH))
        height = max(1, min(int(size["height"] + 0.5), MAX_SCREENSHOT_HEIGHT))
        answer = self.call("Page.captureScreenshot",
                           {"format": "png", "captureBeyondViewport": True,
                            "clip": {"x": 0, "y": 0, "width": width, "height": height,
                                     "scale": 1}}, session, timeout=30)
        return base64.b64decode(answer["data"])


def live_processes(group: int) -> list:
    """The ids of the processes of process group `group` that have not
    exited (zombies, which only wait to be reaped, do not count)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        # After the command: state, parent, process group.
        if int(fields[2]) == group and fields[0] != b"Z":
            found.append(int(entry))
    return found


def fcntl_dupfd(fd: int, lowest: int = 10) -> int:
    return fcntl.fcntl(fd, fcntl.F_DUPFD, lowest)


# -- PNG ---------------------------------------------------------------------

def decode_png(data: bytes) -> tuple:
    """(width, height, channels, rows) of an 8-bit, non-interlaced PNG, the
    rows unfiltered bytes; BrowserError for any other kind."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise BrowserError("not a PNG")
    at = 8
    header = None
    compressed = bytearray()
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    if header is None:
        raise BrowserError("PNG without a header")
    width, height, depth, color, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(color)
    if depth != 8 or channels is None or interlace != 0:
        raise BrowserError(f"PNG of depth {depth}, colour type {color}, interlace {interlace}")
    raw = zlib.decompress(bytes(compressed))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise BrowserError("PNG data of the wrong length")
    rows = []
    previous = bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        bpp = channels
        if kind == 1:      # Sub
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:    # Up
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:    # Average
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:    # Paeth
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        elif kind != 0:
            raise BrowserError(f"PNG row filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def distinct_pixels(png: bytes) -> int:
    """The number of distinct pixel values in a PNG (a blank page has 1)."""
    width, _, channels, rows = decode_png(png)
    seen = set()
    for row in rows:
        for x in range(0, width * channels, channels):
            seen.add(row[x:x + channels])
    return len(seen)
