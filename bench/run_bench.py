#!/usr/bin/env python3
"""Benchmarks of whole runs of zandrel against the cost of moving their bytes.

Builds each workload in a temporary folder, runs the built program on it several times (the
median counts), runs the baseline in turn with it in the same session, and prints one line per
workload: workload, program median, baseline median, ratio, target, PASS or FAIL; for the big directory
file also its ratio to a single copy and a sync, the least that inserting records at the top of
a file can cost, and the peak resident memory of the big directory file against a small one. A benchmark only: the
times depend on the machine, and no test reads them.
"""

import os
import pty
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

REPEATS = int(os.environ.get("BENCH_REPEATS", "7"))
TIME = "/usr/bin/time"  # GNU time: the peak resident memory of the program alone
RECORD = 147


def text_field(value, capacity):
    data = value.encode("cp437")[:capacity]
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def dir_record(name, desc, size, uploader, date, day):
    record = (text_field(name, 12) + text_field(desc, 78) + bytes(3) + struct.pack("<H", size)
              + text_field(uploader, 36) + text_field(date, 8) + struct.pack("<h", day)
              + bytes(2))
    assert len(record) == RECORD
    return record


def write_dir_file(path, area, records):
    """A directory file of `records` records, header included."""
    old = dir_record("OLDFILE .ZIP", "An older file of this area", 100, "SYSOP", "01/02/95",
                     3653)
    with open(path, "wb") as out:
        out.write(dir_record(area, "header", (records - 1) & 0xFFFF, "maker", "04/16/66", 0))
        out.write(old * (records - 1))


def write_ticket(folder, index, area, received):
    name = "F%05d.ZIP" % index
    with open(os.path.join(folder, "T%05d.TIC" % index), "wb") as out:
        out.write(("Area %s\r\nOrigin 2:250/1\r\nFile %s\r\nDesc File number %d\r\nPath x\r\n"
                   % (area, name, index)).encode())
    if received:
        with open(os.path.join(folder, name.lower()), "wb") as out:
            out.write(b"z" * (1000 + index))


def make_run_folder(root, tickets, areas, other_files=0, config_lines=None, dir_records=1):
    """A run folder: inbound/, dirs/<area>.dir, zandrel.cfg; returns (folder, pristine dirs)."""
    inbound = os.path.join(root, "inbound")
    dirs = os.path.join(root, "dirs")
    os.makedirs(inbound)
    os.makedirs(dirs)
    for index in range(tickets):
        write_ticket(inbound, index, areas[index % len(areas)], True)
    for index in range(other_files):
        with open(os.path.join(inbound, "old%05d.pkt" % index), "wb") as out:
            out.write(b"x")
    for area in areas:
        write_dir_file(os.path.join(dirs, area.lower() + ".dir"), area, dir_records)
    lines = ["IN inbound", "DEFAULT AREANAME.DIR"]
    filler = (config_lines or 0) - len(areas)
    lines += ["AREA dirs/unused%05d.dir UNUSED%03d" % (i, i % 1000) for i in range(max(0, filler))]
    lines += ["AREA dirs/%s.dir %s Bench_Hub" % (area.lower(), area) for area in areas]
    with open(os.path.join(root, "zandrel.cfg"), "w") as out:
        out.write("\r\n".join(lines) + "\r\n")
    pristine = os.path.join(root, "pristine")
    shutil.copytree(dirs, pristine)
    return root, pristine


def reset_dirs(folder, pristine):
    dirs = os.path.join(folder, "dirs")
    shutil.rmtree(dirs)
    shutil.copytree(pristine, dirs)
    announcement = os.path.join(folder, "TEMP.OUT")
    if os.path.exists(announcement):
        os.remove(announcement)


def run_once(binary, folder, on_terminal=False):
    """Seconds of one run."""
    if on_terminal:
        master, slave = pty.openpty()
        drained = threading.Thread(target=drain, args=(master,), daemon=True)
        drained.start()
        stderr = slave
    else:
        stderr = open(os.path.join(folder, "transcript.txt"), "wb")
    start = time.perf_counter()
    child = subprocess.Popen([binary, "zandrel.cfg"], cwd=folder, stdout=subprocess.DEVNULL,
                             stderr=stderr, stdin=subprocess.DEVNULL)
    child.wait()
    seconds = time.perf_counter() - start
    if on_terminal:
        os.close(slave)
        drained.join(timeout=5)
        os.close(master)
    else:
        stderr.close()
    if child.returncode != 0:
        raise RuntimeError("zandrel ended with %d in %s" % (child.returncode, folder))
    return seconds


def drain(fd):
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def peak_kib(binary, folder, pristine):
    """The peak resident memory of one run, in KiB. Measured by a small launcher: a child of
    this Python process would inherit its resident size as the high-water mark."""
    reset_dirs(folder, pristine)
    report_file = os.path.join(folder, "peak.txt")
    subprocess.run([TIME, "-f", "%M", "-o", report_file, binary, "zandrel.cfg"], cwd=folder,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(report_file) as peak:
        return int(peak.read().split()[-1])


def timed_run(binary, folder, pristine, on_terminal=False):
    """One run on fresh directory files, timed."""

    def action():
        reset_dirs(folder, pristine)
        return run_once(binary, folder, on_terminal)

    return action


def medians(*actions):
    """Runs the actions in turn, REPEATS times each after one warm-up (the page cache), so that
    a change in the machine's load falls on all; returns their median seconds."""
    for action in actions:
        action()
    times = [[] for _ in actions]
    for _ in range(REPEATS):
        for action, taken in zip(actions, times):
            taken.append(action())
    return tuple(statistics.median(taken) for taken in times)


def report(name, program, baseline, target):
    ratio = program / baseline
    verdict = "PASS" if ratio <= target else "FAIL"
    print("%-28s program %8.4f s  baseline %8.4f s  ratio %5.2f  target <= %.1f  %s"
          % (name, program, baseline, ratio, target, verdict), flush=True)
    return verdict == "PASS"


def big_directory(binary, scratch):
    folder, pristine = make_run_folder(os.path.join(scratch, "big"), 10, ["BIG"],
                                       dir_records=65535)
    source = os.path.join(pristine, "big.dir")
    copies = [os.path.join(scratch, "copy1"), os.path.join(scratch, "copy2")]

    def copies_and_sync(count):
        """`count` copies of the file, new files as a copied backup and the new directory file
        are, and a sync of the last one."""

        def action():
            for copy in copies:
                if os.path.exists(copy):
                    os.remove(copy)
            start = time.perf_counter()
            for copy in copies[:count]:
                subprocess.run(["cp", source, copy], check=True)
            subprocess.run(["sync", copies[count - 1]], check=True)
            return time.perf_counter() - start

        return action

    program, two_copies, one_copy = medians(timed_run(binary, folder, pristine),
                                            copies_and_sync(2), copies_and_sync(1))
    ok = report("1 big directory file", program, two_copies, 0.7)
    print("%-28s program %8.4f s  one cp   %8.4f s  ratio %5.2f  (the floor, no target)"
          % ("1 against one copy", program, one_copy, program / one_copy), flush=True)
    small, small_pristine = make_run_folder(os.path.join(scratch, "small"), 10, ["BIG"],
                                            dir_records=1000)
    if not os.access(TIME, os.X_OK):
        print("%-28s not measured: needs GNU time as %s  FAIL" % ("1 peak memory", TIME),
              flush=True)
        return False, folder, pristine
    peak_big = max(peak_kib(binary, folder, pristine) for _ in range(3))
    peak_small = max(peak_kib(binary, small, small_pristine) for _ in range(3))
    grows = peak_big - peak_small
    verdict = "PASS" if grows < 1024 else "FAIL"
    print("%-28s 1,000 records %6d KiB  65,535 records %6d KiB  growth %5d KiB  target < 1024"
          "  %s" % ("1 peak memory", peak_small, peak_big, grows, verdict), flush=True)
    return ok and verdict == "PASS", folder, pristine


def big_inbound(binary, scratch):
    areas = ["AREA%02d" % i for i in range(16)]
    crowded, crowded_pristine = make_run_folder(os.path.join(scratch, "in20k"), 1024, areas,
                                                other_files=20000)
    sparse, sparse_pristine = make_run_folder(os.path.join(scratch, "in2k"), 1024, areas,
                                              other_files=2000)
    program, baseline = medians(timed_run(binary, crowded, crowded_pristine),
                                   timed_run(binary, sparse, sparse_pristine))
    return report("2 big inbound folder", program, baseline, 1.3)


def big_configuration(binary, scratch):
    areas = ["AREA%02d" % i for i in range(64)]
    long_cfg, long_pristine = make_run_folder(os.path.join(scratch, "cfg5000"), 1024, areas,
                                              config_lines=5000)
    short_cfg, short_pristine = make_run_folder(os.path.join(scratch, "cfg100"), 1024, areas,
                                                config_lines=100)
    program, baseline = medians(timed_run(binary, long_cfg, long_pristine),
                                   timed_run(binary, short_cfg, short_pristine))
    return report("3 big configuration", program, baseline, 1.3)


def terminal_drawing(binary, folder, pristine):
    program, baseline = medians(timed_run(binary, folder, pristine, on_terminal=True),
                                   timed_run(binary, folder, pristine))
    return report("4 terminal drawing", program, baseline, 1.3)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zandrel")
    scratch = tempfile.mkdtemp(prefix="zandrel-bench.")
    try:
        ok, folder, pristine = big_directory(binary, scratch)
        ok &= big_inbound(binary, scratch)
        ok &= big_configuration(binary, scratch)
        ok &= terminal_drawing(binary, folder, pristine)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
