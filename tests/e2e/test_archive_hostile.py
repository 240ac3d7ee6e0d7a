"""flockscope --archive on archives made to hurt: zips that inflate to far
more than they hold (1,023 MiB of one post repeated, read to its one post;
ten names in the central directory for that compressed file), a posts file
of more distinct posts than the archive may keep, and folders whose files
are FIFOs.

Each is refused with one error line, exit status 1 and nothing on standard
output, within the archive's budget (2 GiB of files read, 384 MiB of posts
kept), in seconds. The runs that could take memory run under an address-space
limit of 768 MiB, so that a reader holding what a zip inflates to fails at
once instead of exhausting the machine, and their peak resident memory must
stay under 512 MiB; under AddressSanitizer, whose shadow memory needs far
more address space, they are skipped. The zips are written here, a piece at
a time: a compressed piece is repeated rather than 1 GiB compressed, and the
central directory is laid out by hand."""

from __future__ import annotations

import dataclasses
import os
import resource
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import zipfile
import zlib
from pathlib import Path

import harness
from harness import ConnectionRecorder, FlockscopeTestCase

MIB = 1 << 20
ADDRESS_SPACE = 768 * MIB
PEAK_LIMIT = 512 * MIB
RUN_TIMEOUT = 20.0
FILES_OVER = "refused, the archive's files come to more than 2 GiB in all"
POSTS_OVER = "refused, the archive's posts come to more than 384 MiB in all"
ELEMENT = b'{"tweet":{"id_str":"1"}},'


def manifest_text(parts: list[str]) -> str:
    files = ",".join(f'{{"fileName":"{name}","globalName":"YTD.tweets.part{i}","count":"1"}}'
                     for i, name in enumerate(parts))
    return ('window.__THAR_CONFIG = {"userInfo":{"userName":"Hostile"},'
            f'"dataTypes":{{"tweets":{{"files":[{files}]}}}}}}')


@dataclasses.dataclass
class Entry:
    """A deflated entry of a zip written by hand: its local header is
    followed by `pieces` (raw deflate bytes, each written `times` times)."""
    name: str
    pieces: list[tuple[bytes, int]]
    crc: int
    size: int

    @property
    def compressed(self) -> int:
        return sum(len(piece) * times for piece, times in self.pieces)


def deflated(parts: list[tuple[bytes, int]]) -> Entry:
    """The raw deflate stream of `parts` (bytes, each repeated so many times)
    and the CRC and size of what it inflates to. Each part is compressed
    once, after a full flush, so that its compressed bytes can stand for it
    however often it is repeated."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    pieces, crc, size = [], 0, 0
    for data, times in parts:
        piece = compressor.compress(data) + compressor.flush(zlib.Z_FULL_FLUSH)
        if times > 1:
            # Compressed once more (and not written): after a full flush the
            # compressor starts afresh, so each copy compresses alike.
            again = compressor.compress(data) + compressor.flush(zlib.Z_FULL_FLUSH)
            assert piece == again, "a flushed piece compresses alike every time"
        pieces.append((piece, times))
        for _ in range(times):
            crc = zlib.crc32(data, crc)
        size += len(data) * times
    pieces.append((compressor.flush(zlib.Z_FINISH), 1))
    return Entry("", pieces, crc, size)


def write_hand_zip(path: Path, entries: list[Entry], central: list[tuple[str, int]]) -> Path:
    """A zip of `entries` (local headers and data, in order) whose central
    directory lists `central`: (name, index of the entry whose local header
    it points at); several names may point at one entry."""
    offsets = []
    with open(path, "wb") as out:
        for entry in entries:
            offsets.append(out.tell())
            name = entry.name.encode()
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, entry.crc,
                                  entry.compressed, entry.size, len(name), 0) + name)
            for piece, times in entry.pieces:
                for _ in range(times):
                    out.write(piece)
        start = out.tell()
        for name_text, index in central:
            entry, name = entries[index], name_text.encode()
            out.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0,
                                  entry.crc, entry.compressed, entry.size, len(name), 0, 0, 0,
                                  0, 0, offsets[index]) + name)
        length = out.tell() - start
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), length,
                              start, 0))
    return path


def posts_entry(name: str, size: int) -> Entry:
    """data/… of `size` bytes, about: one post repeated, in the window form."""
    head = b"window.YTD.tweets.part0 = ["
    chunk = ELEMENT * (MIB // len(ELEMENT))
    times = (size - len(head)) // len(chunk)
    entry = deflated([(head, 1), (chunk, times), (ELEMENT[:-1] + b"]", 1)])
    entry.name = name
    return entry


def manifest_entry(parts: list[str]) -> Entry:
    entry = deflated([(manifest_text(parts).encode(), 1)])
    entry.name = "data/manifest.js"
    return entry


@dataclasses.dataclass
class LimitedRun:
    status: int
    stdout: str
    stderr: str
    peak: int  # resident bytes at most
    elapsed: float
    connections: int


def run_limited(args: list[str], address_space: int | None = ADDRESS_SPACE,
                timeout: float = RUN_TIMEOUT) -> LimitedRun:
    """The binary run once on `args` in a fresh directory, every proxy
    variable pointing at a recorder of connections, under an address-space
    limit; killed after `timeout` seconds."""
    def limit():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    with tempfile.TemporaryDirectory(prefix="flockscope-e2e-hostile-") as directory, \
            ConnectionRecorder() as recorder:
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in harness._PROXY_VARIABLES}
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY"):
            env[name] = recorder.url
        started = time.monotonic()
        process = subprocess.Popen([str(harness.OPTIONS.binary), *args], cwd=directory,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, preexec_fn=limit)
        streams = {}

        def drain(name, stream):
            with stream:
                streams[name] = stream.read()

        readers = [threading.Thread(target=drain, args=(n, s), daemon=True)
                   for n, s in (("out", process.stdout), ("err", process.stderr))]
        for reader in readers:
            reader.start()
        killer = threading.Timer(timeout, process.kill)
        killer.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            killer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        for reader in readers:
            reader.join()
        elapsed = time.monotonic() - started
    return LimitedRun(process.returncode, streams["out"].decode("utf-8", "replace"),
                      streams["err"].decode("utf-8", "replace"), usage.ru_maxrss * 1024,
                      elapsed, recorder.connections)


class HostileArchiveTest(FlockscopeTestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="flockscope-e2e-archive-hostile-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def assertRefused(self, run: LimitedRun, path: Path, reason: str) -> None:
        """One error line naming the archive and the reason, exit 1, nothing
        on standard output, no connection, in time."""
        self.assertEqual((run.status, run.stdout), (1, ""), run.stderr)
        self.assertEqual(run.stderr, f"error: {path}: {reason}\n")
        self.assertEqual(run.connections, 0)
        self.assertLess(run.elapsed, RUN_TIMEOUT)

    def needsAddressSpace(self) -> None:
        if harness.has_address_sanitizer(harness.OPTIONS.binary):
            self.skipTest("hostile zips skipped: AddressSanitizer needs more address space")

    def test_zips_that_inflate_past_the_budget(self):
        self.needsAddressSpace()
        # Ten names in the central directory for one compressed file of
        # 1,023 MiB (some 2 MB of zip): the first two are read, the third
        # passes the budget.
        parts = [f"data/tweets-part{i}.js" for i in range(1, 11)]
        ten = self.scratch / "ten.zip"
        write_hand_zip(ten, [manifest_entry(parts), posts_entry(parts[0], 1023 * MIB)],
                       [("data/manifest.js", 0)] + [(part, 1) for part in parts])
        with zipfile.ZipFile(ten) as archive:
            self.assertEqual(archive.namelist(), ["data/manifest.js", *parts])
            self.assertEqual({archive.getinfo(p).header_offset for p in parts},
                             {archive.getinfo(parts[0]).header_offset})
            self.assertGreater(archive.getinfo(parts[0]).file_size, 1022 * MIB)
        self.assertLess(ten.stat().st_size, 4 * MIB)
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                run = run_limited([f"--archive={ten}", *extra], timeout=RUN_TIMEOUT * 3)
                self.assertRefused(run, ten, f"data/tweets-part3.js: {FILES_OVER}")
                self.assertLess(run.peak, PEAK_LIMIT)

    def test_what_is_read_before_the_budget_is_passed_is_read_in_full(self):
        """One file of 1,023 MiB of one post, and three names of a 120 MiB
        file, are within the budget: read a piece at a time, they make a
        report of the one post, within the same memory."""
        self.needsAddressSpace()
        one = write_hand_zip(self.scratch / "one.zip",
                             [manifest_entry(["data/tweets.js"]),
                              posts_entry("data/tweets.js", 1023 * MIB)],
                             [("data/manifest.js", 0), ("data/tweets.js", 1)])
        parts = [f"data/tweets-part{i}.js" for i in range(1, 4)]
        three = write_hand_zip(self.scratch / "three.zip",
                               [manifest_entry(parts), posts_entry(parts[0], 120 * MIB)],
                               [("data/manifest.js", 0)] + [(part, 1) for part in parts])
        for path in (one, three):
            with self.subTest(path.name):
                run = run_limited([f"--archive={path}", "--json"])
                self.assertEqual((run.status, run.stderr), (0, ""))
                self.assertIn('"tweets":1', run.stdout.replace(" ", ""))
                self.assertLess(run.peak, PEAK_LIMIT)
                self.assertLess(run.elapsed, RUN_TIMEOUT)

    def test_more_distinct_posts_than_the_budget_keeps(self):
        """2,000,000 distinct posts of an id each (some 60 MiB of file): past
        384 MiB of posts kept, refused while the file is read."""
        self.needsAddressSpace()
        path = self.scratch / "distinct.zip"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("data/manifest.js", manifest_text(["data/tweets.js"]))
            with archive.open("data/tweets.js", "w") as out:
                out.write(b"window.YTD.tweets.part0 = [")
                for start in range(0, 2_000_000, 10_000):
                    out.write(b",".join(b'{"tweet":{"id_str":"%d"}}' % (start + i + 1)
                                        for i in range(10_000)) +
                              (b"," if start + 10_000 < 2_000_000 else b"]"))
        run = run_limited([f"--archive={path}"])
        self.assertRefused(run, path, f"data/tweets.js: {POSTS_OVER}")
        self.assertLess(run.peak, PEAK_LIMIT)

    def sparse_posts_folder(self, label: str, size: int) -> tuple[Path, int]:
        """A folder whose data/tweets.js holds one post's whole array, then
        zero bytes up to `size` as a hole that takes no room on disk; and the
        offset of the first zero byte. Skips where the file system gives the
        hole room."""
        root = self.scratch / label
        (root / "data").mkdir(parents=True)
        (root / "data/manifest.js").write_text(manifest_text(["data/tweets.js"]),
                                               encoding="utf-8")
        head = b"window.YTD.tweets.part0 = [" + ELEMENT.rstrip(b",") + b"]\n"
        with open(root / "data/tweets.js", "wb") as posts:
            posts.write(head)
            posts.truncate(size)
        if (root / "data/tweets.js").stat().st_blocks * 512 > 64 * MIB:
            self.skipTest("sparse files skipped: the file system gives holes room")
        return root, len(head)

    def test_a_folder_file_is_held_only_to_the_budget(self):
        """A folder's posts file streams from the disk: past 1 GiB, the limit
        of a zip's entry, it is read a piece at a time (here to the zero
        bytes after its array, refused there as JSON), and only past the
        budget of 2 GiB of files is it refused by its size."""
        self.needsAddressSpace()
        root, zeros_at = self.sparse_posts_folder("past-1-gib", (1 << 30) + 4096)
        run = run_limited([f"--archive={root}"])
        self.assertEqual((run.status, run.stdout), (1, ""), run.stderr)
        self.assertTrue(run.stderr.startswith(
            f"error: {root}: data/tweets.js: not valid JSON at byte {zeros_at} ("), run.stderr)
        self.assertLess(run.peak, PEAK_LIMIT)
        root, _ = self.sparse_posts_folder("past-the-budget", (2 << 30) + 1)
        run = run_limited([f"--archive={root}"])
        self.assertRefused(run, root, f"data/tweets.js: {FILES_OVER}")

    def test_fifos_are_refused_without_waiting(self):
        """data/manifest.js or data/tweets.js a FIFO, or a link to one inside
        the folder: "not a regular file" at once. A reader that waited for a
        writer would be killed after the run's time and fail."""
        good_manifest = manifest_text(["data/tweets.js"])
        for label, manifest, fifo, link, named in (
                ("the manifest a FIFO", None, "data/manifest.js", None, "data/manifest.js"),
                ("the posts file a FIFO", good_manifest, "data/tweets.js", None,
                 "data/tweets.js"),
                ("a link to a FIFO inside", manifest_text(["data/link.js"]), "store/fifo",
                 "data/link.js", "data/link.js")):
            with self.subTest(label):
                root = self.scratch / label.replace(" ", "-")
                (root / "data").mkdir(parents=True)
                (root / "store").mkdir()
                if manifest is not None:
                    (root / "data/manifest.js").write_text(manifest, encoding="utf-8")
                os.mkfifo(root / fifo)
                if link:
                    (root / link).symlink_to(root / fifo)
                run = run_limited([f"--archive={root}"], address_space=None, timeout=10.0)
                self.assertRefused(run, root, f"{named}: not a regular file")


if __name__ == "__main__":
    harness.main()
