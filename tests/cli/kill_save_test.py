#!/usr/bin/env python3
"""Saves that are killed: `kelvarin-cli convert` writes a large file and is killed with
SIGKILL at many points while it saves. Afterwards the target must be the old file byte
for byte or the complete new one, never a partial file; the next save of the same target
must succeed, and the temporary files the killed runs left must not pile up.

Usage: kill_save_test.py KELVARIN_CLI
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

import random
import struct

KILLS_PER_FORMAT = 16


def write_fits(path, n, h, w):
    """A colour FITS file at BITPIX -32 with values 0..60000 (rows from a small pool)."""
    rng = random.Random(7)
    rows = [struct.pack(f">{w}f", *(rng.uniform(0, 60000) for _ in range(w)))
            for _ in range(61)]
    cards = [
        "SIMPLE  =                    T",
        "BITPIX  =                  -32",
        "NAXIS   =                    3",
        f"NAXIS1  = {w:20d}",
        f"NAXIS2  = {h:20d}",
        f"NAXIS3  = {n:20d}",
        "END",
    ]
    header = "".join(c.ljust(80) for c in cards).encode("ascii")
    header += b" " * (-len(header) % 2880)
    data = b"".join(rows[i % len(rows)] for i in range(n * h))
    with open(path, "wb") as f:
        f.write(header + data + b"\0" * (-len(data) % 2880))


def temporaries(folder, name):
    prefix = "." + name + "."
    return sorted(e for e in os.listdir(folder) if e.startswith(prefix))


def convert(cli, source, target, extra):
    return subprocess.Popen([cli, "convert", source, target, *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def wait_for_temporary(proc, folder, name, stale=(), limit=60.0):
    """Seconds until the save's temporary file appears (None if the process ended);
    `stale` are the temporary files that were there before it started."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if set(temporaries(folder, name)) - set(stale):
            return time.monotonic() - start
        if proc.poll() is not None:
            return None
        time.sleep(0.0005)
    return None


def check_format(cli, folder, source, name, extra, failures):
    target = os.path.join(folder, name)
    old = b"the old file, " * 1000
    # The new file as an undisturbed save over the old one writes it, and how long the
    # save takes from its temporary file to the end of the process.
    save_time = 0.0
    for _ in range(2):
        with open(target, "wb") as f:
            f.write(old)
        proc = convert(cli, source, target, extra)
        started = wait_for_temporary(proc, folder, name)
        t0 = time.monotonic()
        _, err = proc.communicate()
        save_time = max(save_time, time.monotonic() - t0)
        if proc.returncode != 0 or started is None:
            failures.append(f"{name}: undisturbed save failed: {err.decode(errors='replace')}")
            return
    with open(target, "rb") as f:
        new = f.read()

    outcomes = {"old": 0, "new": 0}
    for i in range(KILLS_PER_FORMAT):
        with open(target, "wb") as f:
            f.write(old)
        stale = temporaries(folder, name)
        proc = convert(cli, source, target, extra)
        if wait_for_temporary(proc, folder, name, stale) is None:
            proc.wait()
            failures.append(f"{name}: run {i} ended before it saved")
            continue
        # From the first bytes written to past the end of the save.
        time.sleep(1.5 * save_time * i / (KILLS_PER_FORMAT - 1))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        with open(target, "rb") as f:
            content = f.read()
        if content == old:
            outcomes["old"] += 1
        elif content == new:
            outcomes["new"] += 1
        else:
            failures.append(f"{name}: kill {i}: target is neither file ({len(content)} bytes)")
        # Each save removes what earlier killed saves left: at most the last one's file.
        left = temporaries(folder, name)
        if len(left) > 1:
            failures.append(f"{name}: kill {i}: temporary files pile up: {left}")

    # The next save of the same target succeeds and cleans up.
    proc = convert(cli, source, target, extra)
    _, err = proc.communicate()
    if proc.returncode != 0:
        failures.append(f"{name}: save after the kills failed: {err.decode(errors='replace')}")
    with open(target, "rb") as f:
        if f.read() != new:
            failures.append(f"{name}: save after the kills wrote other bytes")
    if temporaries(folder, name):
        failures.append(f"{name}: temporary files left: {temporaries(folder, name)}")
    print(f"{name}: save {save_time:.2f} s, {KILLS_PER_FORMAT} kills: "
          f"{outcomes['old']} old, {outcomes['new']} new")
    if outcomes["old"] == 0:
        failures.append(f"{name}: no kill landed before the rename; the test saw nothing")
    os.remove(target)


def main():
    cli = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kv_kill_save_") as folder:
        source = os.path.join(folder, "large.fit")
        write_fits(source, 3, 1536, 2048)
        check_format(cli, folder, source, "out.fit", ["--bitpix", "32"], failures)
        check_format(cli, folder, source, "out.tif", [], failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
