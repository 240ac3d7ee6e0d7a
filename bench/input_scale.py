#!/usr/bin/env python3
"""Peak memory and time of --input against the length of the file: each
binary reads files of saved statuses of one vocabulary (bench/make_input.py)
of two lengths with --json, under GNU time (`/usr/bin/time -f '%e %M'`), and
the script prints the seconds and peak KiB of each run, the peak's growth in
bytes per post between the two lengths, the larger run's time over the
smaller's, and what a file of --project posts would take by that slope.

  python3 bench/input_scale.py --binary old/flockscope --binary build/flockscope \\
      [--posts 250000 --posts 1000000] [--dir /tmp/flockscope-input] [--runs 1]

The files are written into --dir once (about 1.9 KB a post) and reused.
Needs Python 3 and GNU time; builds nothing.
"""
import argparse
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
GNU_TIME = "/usr/bin/time"


def input_file(directory: Path, posts: int) -> Path:
    """The file of `posts` posts in `directory`, written when missing."""
    path = directory / f"input_{posts}.jsonl"
    if not path.exists():
        partial = path.with_suffix(".partial")
        subprocess.run([sys.executable, str(HERE / "make_input.py"), str(partial),
                        "--posts", str(posts)], check=True)
        partial.rename(path)
    return path


def measure(binary: str, path: Path) -> tuple[float, int]:
    """Seconds and peak KiB of one --json run of `binary` over `path`."""
    run = subprocess.run([GNU_TIME, "-f", "%e %M", binary, f"--input={path}", "--json"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{binary} --input={path} exited {run.returncode}: {run.stderr[-500:]}")
    seconds, kib = run.stderr.strip().splitlines()[-1].split()
    return float(seconds), int(kib)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", action="append", required=True)
    parser.add_argument("--posts", type=int, action="append")
    parser.add_argument("--dir", default="/tmp/flockscope-input")
    parser.add_argument("--runs", type=int, default=1, help="runs of each; the least is kept")
    parser.add_argument("--project", type=int, default=10_000_000)
    args = parser.parse_args()
    sizes = sorted(args.posts or [250_000, 1_000_000])
    if len(sizes) != 2:
        raise SystemExit("give two --posts")
    directory = Path(args.dir)
    directory.mkdir(parents=True, exist_ok=True)
    files = [input_file(directory, n) for n in sizes]
    for n, path in zip(sizes, files):
        print(f"{n} posts: {path} ({os.path.getsize(path) / 2**20:.0f} MiB)")
    print(f"{'binary':40} {'posts':>9} {'seconds':>8} {'peak KiB':>10}")
    for binary in args.binary:
        results = []
        for n, path in zip(sizes, files):
            runs = [measure(binary, path) for _ in range(args.runs)]
            seconds, kib = min(r[0] for r in runs), min(r[1] for r in runs)
            results.append((seconds, kib))
            print(f"{binary:40} {n:>9} {seconds:>8.2f} {kib:>10}")
        (s0, k0), (s1, k1) = results
        slope = (k1 - k0) * 1024 / (sizes[1] - sizes[0])
        projected = (k1 * 1024 + slope * (args.project - sizes[1])) / 2**20
        seconds = s1 / sizes[1] * args.project
        print(f"{binary:40} slope {slope:.1f} bytes/post, time x{s1 / s0:.2f} for "
              f"x{sizes[1] / sizes[0]:.0f} the posts; {args.project} posts: about "
              f"{projected:.0f} MiB, {seconds:.0f} s")


if __name__ == "__main__":
    main()
