#!/usr/bin/env python3
"""Benchmarks of whole runs of zandrel against the cost of moving their bytes.

Builds each workload in a temporary folder, runs the built program on it several times (the
median counts), runs the baseline in turn with it in the same session, and prints one line per
workload: workload, program median, baseline median, ratio, target, PASS or FAIL; for the big
directory file also its ratio to a single copy and a sync, the least that inserting records at
the top of a file can cost, the peak resident memory of the big directory file against a small
one, and the dry run's against the real run's. Runs over many directory files are held against
the floor, bench/floor.c: the same I/O done by a small C program. The lock handover is the
delay from the release of a lock to the start of the run that waited for it: another run's
lock of the configuration, and a BBS's fcntl lock of its list. The system calls
of a run, counted by strace, are held against the floor's: a count, which the machine's load
does not change. The dry run over 64 big directory files is held in memory against the real
run. Tickets for files with long names, listed under aliases, are held against the same run
with DOS names. A benchmark only: the times depend on the machine, and no test reads them.
"""

import ctypes
import fcntl
import os
import pty
import random
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

REPEATS = int(os.environ.get("BENCH_REPEATS", "7"))
TIME = "/usr/bin/time"  # GNU time: the peak resident memory of the program alone
STRACE = shutil.which("strace")  # counts the system calls of a run and of its children
RECORD = 147
FLOOR_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor.c")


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


def write_ticket(folder, index, area, received, long_name=False):
    name = "linux-source-%05d-release.tar.gz" % index if long_name else "F%05d.ZIP" % index
    with open(os.path.join(folder, "T%05d.TIC" % index), "wb") as out:
        out.write(("Area %s\r\nOrigin 2:250/1\r\nFile %s\r\nDesc File number %d\r\nPath x\r\n"
                   % (area, name, index)).encode())
    if received:
        with open(os.path.join(folder, name if long_name else name.lower()), "wb") as out:
            out.write(b"z" * (1000 + index))


def make_run_folder(root, tickets, areas, other_files=0, config_lines=None, dir_records=1,
                    log=False, settings=(), keep_pristine=True, long_names=False):
    """A run folder: inbound/, dirs/<area>.dir, zandrel.cfg (with a run log zandrel.log when
    `log`); returns (folder, pristine dirs), the latter None without `keep_pristine`."""
    inbound = os.path.join(root, "inbound")
    dirs = os.path.join(root, "dirs")
    os.makedirs(inbound)
    os.makedirs(dirs)
    for index in range(tickets):
        write_ticket(inbound, index, areas[index % len(areas)], True, long_names)
    for index in range(other_files):
        with open(os.path.join(inbound, "old%05d.pkt" % index), "wb") as out:
            out.write(b"x")
    for area in areas:
        write_dir_file(os.path.join(dirs, area.lower() + ".dir"), area, dir_records)
    lines = (["IN inbound", "DEFAULT AREANAME.DIR"] + (["LOG zandrel.log"] if log else [])
             + list(settings))
    filler = (config_lines or 0) - len(areas)
    lines += ["AREA dirs/unused%05d.dir UNUSED%03d" % (i, i % 1000) for i in range(max(0, filler))]
    lines += ["AREA dirs/%s.dir %s Bench_Hub" % (area.lower(), area) for area in areas]
    with open(os.path.join(root, "zandrel.cfg"), "w") as out:
        out.write("\r\n".join(lines) + "\r\n")
    if not keep_pristine:
        return root, None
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
    # On disk before the timed run begins: its first flush must not write out these copies.
    os.sync()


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


def peak_kib(binary, folder, pristine, options=()):
    """The peak resident memory of one run, in KiB, on fresh directory files (on those there are
    when `pristine` is None). Measured by a small launcher: a child of this Python process
    would inherit its resident size as the high-water mark."""
    if pristine is not None:
        reset_dirs(folder, pristine)
    report_file = os.path.join(folder, "peak.txt")
    subprocess.run([TIME, "-f", "%M", "-o", report_file, binary, *options, "zandrel.cfg"],
                   cwd=folder,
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


def report(name, program, baseline, target, against="baseline"):
    ratio = program / baseline
    verdict = "PASS" if ratio <= target else "FAIL"
    print("%-28s program %8.4f s  %-8s %8.4f s  ratio %5.2f  target <= %s  %s"
          % (name, program, against, baseline, ratio, target, verdict), flush=True)
    return verdict == "PASS"


def build_floor(scratch):
    """The floor program, built with the system's C compiler; None without one."""
    floor = os.path.join(scratch, "floor")
    compiler = shutil.which("cc")
    if compiler is None:
        return None
    subprocess.run([compiler, "-O2", "-o", floor, FLOOR_SOURCE], check=True)
    return floor


def timed_floor(floor, folder, pristine):
    """One run of the floor on fresh directory files, timed as a run of the program is."""

    def action():
        reset_dirs(folder, pristine)
        start = time.perf_counter()
        subprocess.run([floor, "inbound", "dirs", "floor.log"], cwd=folder, check=True)
        return time.perf_counter() - start

    return action


class NotCounted(Exception):
    """strace could not count a run; the message says why."""


def count_calls(command, folder, pristine):
    """The system calls of one run of `command` on fresh directory files, as `strace -f -c`
    counts them, failed ones included: (total, [(call, count, failed), ...] most made first)."""
    if STRACE is None:
        raise NotCounted("needs strace")
    reset_dirs(folder, pristine)
    summary = os.path.join(folder, "calls.txt")
    transcript = os.path.join(folder, "transcript.txt")
    with open(transcript, "wb") as stderr:
        traced = subprocess.run([STRACE, "-f", "-c", "-S", "calls", "-o", summary, "--",
                                 *command], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr)
    # strace's own complaints share standard error with the run's screen.
    with open(transcript, "rb") as shown:
        complaints = [line.decode(errors="replace").strip() for line in shown
                      if line.startswith(b"strace: ")]
    if traced.returncode != 0:
        raise NotCounted(complaints[0] if complaints else
                         "%s ended with %d" % (os.path.basename(command[0]), traced.returncode))
    if not os.path.exists(summary):
        raise NotCounted(complaints[0] if complaints else "no summary from strace")
    calls = []
    total = None
    with open(summary) as table:
        for line in table:
            fields = line.split()
            # % time, seconds, usecs/call, calls, errors (blank when none), syscall
            if len(fields) < 5 or not fields[3].isdigit():
                continue
            failed = int(fields[4]) if len(fields) == 6 else 0
            if fields[-1] == "total":
                total = int(fields[3])
            else:
                calls.append((fields[-1], int(fields[3]), failed))
    if total is None:
        raise NotCounted(complaints[0] if complaints else "no summary from strace")
    calls.sort(key=lambda call: -call[1])
    return total, calls


def report_calls(name, program, floor, target):
    """The ratio line of two counts, then the calls the program makes most."""
    total, calls = program
    ratio = total / floor[0]
    verdict = "PASS" if ratio <= target else "FAIL"
    print("%-28s program %8d calls  floor  %8d calls  ratio %5.2f  target <= %s  %s"
          % (name, total, floor[0], ratio, target, verdict), flush=True)
    top = ", ".join("%s %d%s" % (call, count, " (%d failed)" % failed if failed else "")
                    for call, count, failed in calls[:5])
    print("%-28s %s" % ("  the program's top calls", top), flush=True)
    return verdict == "PASS"


def not_counted(name, reason):
    print("%-28s not counted: %s  FAIL" % (name, reason), flush=True)
    return False


def big_directory_calls(binary, floor, folder, pristine):
    """The run's system calls against the floor's on the same files. The floor does what this
    run must: it reads the tickets and stats their files, keeps the old directory file as its
    backup by a link, writes the new one (in one write of each part) and the announcement, each
    flushed and renamed, and flushes their folders; no log, as the run keeps none."""
    name = "1 system calls"
    if floor is None:
        return not_counted(name, "needs a C compiler as cc")
    try:
        program = count_calls([binary, "zandrel.cfg"], folder, pristine)
        least = count_calls([floor, "-b", "-a", "TEMP.OUT", "inbound", "dirs", "-"], folder,
                            pristine)
    except NotCounted as why:
        return not_counted(name, str(why))
    return report_calls(name, program, least, 2.0)


def big_directory(binary, floor, scratch):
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
    # One record per file name: the names of the old records are looked at once more.
    by_name, by_name_pristine = make_run_folder(os.path.join(scratch, "big-by-name"), 10,
                                                ["BIG"], dir_records=65535,
                                                settings=["REPLACE NAME"])
    replacing, adding = medians(timed_run(binary, by_name, by_name_pristine),
                                timed_run(binary, folder, pristine))
    ok &= report("1 with REPLACE NAME", replacing, adding, 1.15, against="REPLACE NO")
    ok &= big_directory_calls(binary, floor, folder, pristine)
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
    ok &= verdict == "PASS"
    # The dry run keeps what it writes in memory: at most one copy and a half of the file more
    # than the real run.
    peak_dry = max(peak_kib(binary, folder, pristine, ["--dry-run"]) for _ in range(3))
    extra = peak_dry - peak_big
    limit = 1.5 * os.path.getsize(source) / 1024
    verdict = "PASS" if extra <= limit else "FAIL"
    print("%-28s real run %6d KiB  dry run %6d KiB  extra %6d KiB  target <= %d (1.5 x the file)"
          "  %s" % ("1 dry run peak memory", peak_big, peak_dry, extra, limit, verdict),
          flush=True)
    return ok and verdict == "PASS", folder, pristine


def big_inbound(binary, floor, scratch):
    areas = ["AREA%02d" % i for i in range(16)]
    crowded, crowded_pristine = make_run_folder(os.path.join(scratch, "in20k"), 1024, areas,
                                                other_files=20000, log=True)
    sparse, sparse_pristine = make_run_folder(os.path.join(scratch, "in2k"), 1024, areas,
                                              other_files=2000, log=True)
    actions = [timed_run(binary, crowded, crowded_pristine),
               timed_run(binary, sparse, sparse_pristine)]
    if floor is not None:
        actions.append(timed_floor(floor, crowded, crowded_pristine))
    times = medians(*actions)
    ok = report("2 big inbound folder", times[0], times[1], 1.3)
    if floor is None:
        print("%-28s not measured: needs a C compiler as cc  FAIL" % "2 against the floor",
              flush=True)
        return False
    return report("2 against the floor", times[0], times[2], 2.0, "floor") and ok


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


def cpu_seconds(binary, folder, pristine):
    """The user and the system time of one run. The user time is the program's own work,
    which neither the waits for the disk nor the machine's other load are in; the system
    time also holds the file system's, which grows with the folder for the floor too."""
    reset_dirs(folder, pristine)
    child = subprocess.Popen([binary, "zandrel.cfg"], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise RuntimeError("zandrel ended with %d in %s" % (child.returncode, folder))
    return usage.ru_utime, usage.ru_stime


def many_lists(binary, floor, scratch):
    """1,024 tickets over N directory files in one folder, against the floor; the line of
    N = 1,024 has the target, the others show how the time grows with N. At N = 1 and 1,024
    also the system calls of one run of each, counted."""
    if floor is None:
        print("%-28s not measured: needs a C compiler as cc  FAIL" % "5 many lists", flush=True)
        return False
    curve = []
    counts = []
    for lists in (1, 16, 256, 1024):
        areas = ["L%04d" % i for i in range(lists)]
        folder, pristine = make_run_folder(os.path.join(scratch, "lists%d" % lists), 1024, areas,
                                           log=True)
        program, least = medians(timed_run(binary, folder, pristine),
                                 timed_floor(floor, folder, pristine))
        cpu = [cpu_seconds(binary, folder, pristine) for _ in range(3)]
        user = statistics.median(spent[0] for spent in cpu)
        system = statistics.median(spent[1] for spent in cpu)
        curve.append((lists, program, least, user, system))
        if lists in (1, 1024):
            try:
                counts.append((lists, count_calls([binary, "zandrel.cfg"], folder, pristine),
                               count_calls([floor, "inbound", "dirs", "floor.log"], folder,
                                           pristine)))
            except NotCounted as why:
                counts.append((lists, str(why), None))
        shutil.rmtree(folder)
    previous = None
    for point in curve:
        lists, program, least, user, system = point
        growth = ("" if previous is None else
                  "  x%d the lists: program x%.1f, user x%.1f, floor x%.1f"
                  % (lists // previous[0], program / previous[1],
                     # a user time below the clock's tick reads as none
                     user / previous[3] if previous[3] > 0 else float("inf"),
                     least / previous[2]))
        print("%-28s program %8.4f s  floor    %8.4f s  ratio %5.2f  user %6.3f s  system"
              " %6.3f s%s" % ("5 curve, N = %d" % lists, program, least, program / least, user,
                              system, growth), flush=True)
        previous = point
    lists, program, least, _, _ = curve[-1]
    ok = report("5 1,024 lists in a folder", program, least, 1.5, "floor")
    for lists, program, least in counts:
        name = "5 system calls, N = %d" % lists
        if least is None:
            ok &= not_counted(name, program)
        else:
            ok &= report_calls(name, program, least, 2.0)
    return ok


def report_handover(name, delays):
    """The line of a handover's delays, in seconds, against its 1 ms target."""
    median = statistics.median(delays) * 1000
    verdict = "PASS" if median <= 1.0 else "FAIL"
    print("%-28s median %7.3f ms of %d waits  longest %7.3f ms  target <= 1 ms  %s"
          % (name, median, len(delays), max(delays) * 1000, verdict), flush=True)
    return verdict == "PASS"


def waited_release(binary, folder, holder, inotify, what):
    """Starts a run in `folder`, lets it show that it waits, closes `holder` (the lock it waits
    for) and gives the seconds until inotify tells of the run's first read of `what`."""
    child = subprocess.Popen([binary, "zandrel.cfg"], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    shown = b""
    while b"Waiting for another run:" not in shown:
        more = os.read(child.stderr.fileno(), 4096)
        if not more:
            raise RuntimeError("zandrel ended before it waited in %s" % folder)
        shown += more
    # Released at a moment of the wait that nothing ties to the run's own rhythm.
    time.sleep(random.uniform(0.05, 0.15))
    while select.select([inotify], [], [], 0)[0]:
        os.read(inotify, 4096)
    released = time.perf_counter()
    os.close(holder)
    if not select.select([inotify], [], [], 10)[0]:
        raise RuntimeError("zandrel never read %s in %s" % (what, folder))
    started = time.perf_counter()
    os.read(inotify, 4096)
    child.stderr.read()
    if child.wait() != 0:
        raise RuntimeError("zandrel ended with %d in %s" % (child.returncode, folder))
    return started - released


def started_after_release(binary, folder, pristine, inotify):
    """Seconds from the release of the configuration's lock, held here, to the start of the run
    that waited for it: the moment the run reads its configuration, which it does only once
    it holds the lock (its wait opens the file but never reads it). The release is timed
    before the lock is let go and the start when this process has been woken by the kernel's
    notice of the read, so both ends count against the program."""
    reset_dirs(folder, pristine)
    holder = os.open(os.path.join(folder, "zandrel.cfg"), os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    return waited_release(binary, folder, holder, inotify, "its configuration")


def lock_handover(binary, scratch):
    folder, pristine = make_run_folder(os.path.join(scratch, "handover"), 1, ["HANDOVER"])
    libc = ctypes.CDLL(None, use_errno=True)
    inotify = libc.inotify_init1(os.O_CLOEXEC)
    in_access = 0x1
    if inotify < 0 or libc.inotify_add_watch(
            inotify, os.path.join(folder, "zandrel.cfg").encode(), in_access) < 0:
        print("%-28s not measured: needs inotify  FAIL" % "6 lock handover", flush=True)
        return False
    try:
        delays = [started_after_release(binary, folder, pristine, inotify) for _ in range(20)]
    finally:
        os.close(inotify)
    return report_handover("6 lock handover", delays)


def started_after_bbs_release(binary, folder, pristine, libc, inotify):
    """Seconds from the release of a BBS's lock of its list, held here as DOSEMU holds one for a
    DOS program (a process's fcntl write lock of the whole file), to the start of the update that
    waited for it: the moment the run reads the list's header, which it does only once it holds
    the list's lock. Timed at both ends as the configuration's handover is."""
    reset_dirs(folder, pristine)
    listed = os.path.join(folder, "dirs", "bbslock.dir")
    in_access = 0x1
    if libc.inotify_add_watch(inotify, listed.encode(), in_access) < 0:
        raise RuntimeError("no inotify watch on %s" % listed)
    holder = os.open(listed, os.O_RDWR)
    fcntl.lockf(holder, fcntl.LOCK_EX)
    return waited_release(binary, folder, holder, inotify, "its list")


def bbs_lock_handover(binary, scratch):
    folder, pristine = make_run_folder(os.path.join(scratch, "bbs-handover"), 1, ["BBSLOCK"])
    libc = ctypes.CDLL(None, use_errno=True)
    inotify = libc.inotify_init1(os.O_CLOEXEC)
    if inotify < 0:
        print("%-28s not measured: needs inotify  FAIL" % "6 BBS lock handover", flush=True)
        return False
    try:
        delays = [started_after_bbs_release(binary, folder, pristine, libc, inotify)
                  for _ in range(20)]
    finally:
        os.close(inotify)
    return report_handover("6 BBS lock handover", delays)


def verified_file(binary, scratch):
    """One ticket for a 256 MB received file in the page cache, checked with VERIFY YES,
    against reading the file once with cat."""
    folder, pristine = make_run_folder(os.path.join(scratch, "verify"), 0, ["BIG"])
    inbound = os.path.join(folder, "inbound")
    block = bytes(range(256)) * 4096
    crc = 0
    with open(os.path.join(inbound, "big.zip"), "wb") as out:
        for _ in range(256):
            out.write(block)
            crc = zlib.crc32(block, crc)
    with open(os.path.join(inbound, "BIG.TIC"), "wb") as out:
        out.write(("Area BIG\r\nFile big.zip\r\nDesc Big\r\nSize %d\r\nCrc %08X\r\nx\r\n"
                   % (256 * len(block), crc)).encode())
    with open(os.path.join(folder, "zandrel.cfg"), "a") as out:
        out.write("VERIFY YES\r\n")

    def cat():
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            subprocess.run(["cat", os.path.join(inbound, "big.zip")], stdout=null, check=True)
        return time.perf_counter() - start

    program, baseline = medians(timed_run(binary, folder, pristine), cat)
    return report("7 verified received file", program, baseline, 1.5, "cat")


def long_names(binary, scratch):
    """1,024 tickets whose files have long names, listed under their aliases (LONGNAMES ALIAS),
    against the same run with DOS names and no LONGNAMES line."""
    areas = ["AREA%02d" % i for i in range(16)]
    long_run, long_pristine = make_run_folder(os.path.join(scratch, "long"), 1024, areas,
                                              log=True, settings=["LONGNAMES ALIAS"],
                                              long_names=True)
    dos_run, dos_pristine = make_run_folder(os.path.join(scratch, "dos"), 1024, areas, log=True)
    program, baseline = medians(timed_run(binary, long_run, long_pristine),
                                   timed_run(binary, dos_run, dos_pristine))
    return report("9 long names", program, baseline, 1.1, "DOS")


def dry_run_memory(binary, scratch):
    """64 directory files of 65,535 records, one ticket each: the dry run keeps what it would
    write in memory, so its peak may pass the real run's by one and a half of the biggest
    file, not by all of them. Built once, the dry run first since it changes nothing, then
    removed: they take 617 MB."""
    name = "8 dry run, 64 big lists"
    if not os.access(TIME, os.X_OK):
        print("%-28s not measured: needs GNU time as %s  FAIL" % (name, TIME), flush=True)
        return False
    areas = ["BIG%02d" % i for i in range(64)]
    folder, _ = make_run_folder(os.path.join(scratch, "big64"), 64, areas, dir_records=65535,
                                keep_pristine=False)
    # On disk before the runs begin: the real run's flushes must not write out these files.
    os.sync()
    dirs = os.path.join(folder, "dirs")
    biggest = max(os.path.getsize(os.path.join(dirs, area.lower() + ".dir")) for area in areas)
    try:
        peak_dry = peak_kib(binary, folder, None, ["--dry-run"])
        peak_real = peak_kib(binary, folder, None)
    finally:
        shutil.rmtree(folder)
    limit = peak_real + 1.5 * biggest / 1024
    verdict = "PASS" if peak_dry <= limit else "FAIL"
    print("%-28s real run %6d KiB  dry run %6d KiB  target <= %d KiB (real + 1.5 x the biggest"
          " list)  %s" % (name, peak_real, peak_dry, limit, verdict), flush=True)
    return verdict == "PASS"


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zandrel")
    scratch = tempfile.mkdtemp(prefix="zandrel-bench.")
    try:
        floor = build_floor(scratch)
        ok, folder, pristine = big_directory(binary, floor, scratch)
        ok &= big_inbound(binary, floor, scratch)
        ok &= big_configuration(binary, scratch)
        ok &= terminal_drawing(binary, folder, pristine)
        ok &= many_lists(binary, floor, scratch)
        ok &= lock_handover(binary, scratch)
        ok &= bbs_lock_handover(binary, scratch)
        ok &= verified_file(binary, scratch)
        ok &= dry_run_memory(binary, scratch)
        ok &= long_names(binary, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
