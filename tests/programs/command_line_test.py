#!/usr/bin/env python3
"""--help and --version of Selvo, SelvoLoader and selvo-bench, and their usage errors: one table of
command lines with the exit status, the stream that must hold the text and a piece of it.

Usage: command_line_test.py SELVO SELVOLOADER [SELVO_BENCH]

The programs run without a display (--help must not open a window), and where this runs as root
SelvoLoader's answers are asked once more as nobody: they come before the check for root rights.
"""
import os
import subprocess
import sys

selvo, loader = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
bench = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else None
VERSION = os.environ.get("SELVO_VERSION", "")

OK, USAGE = 0, 64
# (program, arguments, exit status, stream that holds the text, text it holds)
CASES = [
    (selvo, ["--help"], OK, "out", "Usage: Selvo"),
    (selvo, ["-h"], OK, "out", "--version"),
    (selvo, ["--help-all"], OK, "out", "Usage: Selvo"),
    (selvo, ["--version"], OK, "out", f"Selvo {VERSION}\n"),
    (selvo, ["-v"], OK, "out", f"Selvo {VERSION}\n"),
    (selvo, ["--bogus"], USAGE, "err", "Unknown option 'bogus'"),
    (selvo, ["stray"], USAGE, "err", "unexpected argument 'stray'"),
    (loader, ["--help"], OK, "out", "Usage: SelvoLoader"),
    (loader, ["--version"], OK, "out", f"SelvoLoader {VERSION}\n"),
    (loader, ["--bogus"], USAGE, "err", "Unknown option 'bogus'"),
    (loader, ["-platform"], USAGE, "err", "Missing value after '-platform'"),
    (loader, ["stray"], USAGE, "err", "Try 'SelvoLoader --help'"),
]
if bench:
    CASES += [
        (bench, ["--help"], OK, "out", "usage: selvo-bench COMMAND"),
        (bench, ["-h"], OK, "out", "usage: selvo-bench COMMAND"),
        (bench, ["--version"], OK, "out", f"selvo-bench {VERSION}\n"),
        (bench, [], USAGE, "err", "usage: selvo-bench COMMAND"),
        (bench, ["no-such-command"], USAGE, "err", "usage: selvo-bench COMMAND"),
    ]

env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}

prefixes = [[]]
if os.geteuid() == 0:
    prefixes.append(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])

failures = []
ran = 0
for prefix in prefixes:
    for program, args, status, stream, text in CASES:
        if prefix and program != loader:
            continue
        line = " ".join(prefix + [os.path.basename(program)] + args)
        try:
            r = subprocess.run(prefix + [program] + args, env=env, capture_output=True, text=True,
                               timeout=120, cwd="/")
        except subprocess.TimeoutExpired:
            failures.append(f"{line}: still running after 120 s")
            continue
        ran += 1
        held, other = (r.stdout, r.stderr) if stream == "out" else (r.stderr, r.stdout)
        problems = []
        if r.returncode != status:
            problems.append(f"exit {r.returncode}, expected {status}")
        if text not in held:
            problems.append(f"std{stream} lacks {text!r}")
        if other.strip():
            problems.append(f"the other stream is not empty: {other.strip()[:200]!r}")
        if problems:
            failures.append(f"{line}: " + "; ".join(problems) +
                            f"\n  stdout: {r.stdout[:400]!r}\n  stderr: {r.stderr[:400]!r}")

for f in failures:
    print("FAIL", f)
print(f"{ran - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
