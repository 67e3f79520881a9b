#!/usr/bin/env python3
"""The batch step after a zandrel run: moves what the run took out of the inbound folder.

    zandrel-move-added [--give-up-after DAYS] REPORT INBOUND PROCESSED FILES

REPORT is the file that `zandrel --report REPORT` wrote. Every ticket or description file
whose entries all have the status "added" or "already-listed" (REPLACE NAME) is moved from
INBOUND into PROCESSED, and the files it named into FILES. Everything else stays in INBOUND for
the next run: a ticket whose file has not arrived yet or is not whole (VERIFY YES:
"incomplete", "size-mismatch", "crc-mismatch"), one whose area is unknown, one whose group was
not reached.

With --give-up-after DAYS, a ticket whose file is not whole and that has lain in INBOUND for
more than DAYS days (by its modification time) is moved with that file into PROCESSED/bad,
with a line on standard output that says why.

Nothing is moved after a dry run, nor when the report has no closing line (a report is
written whole or not at all, so that means it is not zandrel's). A name already taken in the
target folder, in any letter case, is no reason to leave a file: the older file there keeps a
numbered name (NAME.~1~, NAME.~2~, ...), so nothing is overwritten.

The moves are written to REPORT.moving before the first: a step that was stopped part-way
(killed, a power loss) is finished by the next one before it reads its report.
"""
import errno
import json
import os
import re
import shutil
import signal
import sys
import time

# A ticket whose file is there but is not the one its ticket describes.
NOT_WHOLE = ("incomplete", "size-mismatch", "crc-mismatch")
# The statuses of an entry whose file is in its list after the run.
LISTED = ("added", "already-listed")


class Refused(Exception):
    """What stops the step before it moves anything: one line on standard error, exit 2."""


def to_name(text):
    # The report's texts are code page 437 converted to UTF-8; names map back byte for byte.
    return text.encode("cp437")


def well_formed(obj):
    """Whether a report line has the fields, of the types, that the step reads."""
    if not isinstance(obj, dict):
        return False
    kind = obj.get("type")
    if kind == "source":
        return isinstance(obj.get("name"), str) and isinstance(obj.get("status"), str)
    if kind == "entry":
        return (isinstance(obj.get("source"), str) and isinstance(obj.get("status"), str) and
                (obj.get("file") is None or isinstance(obj.get("file"), str)))
    return isinstance(kind, str)  # the closing line, or a kind the step does not use


def read_report(path):
    shown = os.fsdecode(path)
    objects = []
    try:
        with open(path, encoding="utf-8") as report:
            for number, line in enumerate(report, 1):
                if not line.strip():
                    continue
                try:
                    obj = json.loads(line)
                    if well_formed(obj):
                        for text in (obj.get("name"), obj.get("file")):
                            if isinstance(text, str):
                                to_name(text)
                        objects.append(obj)
                        continue
                except ValueError:
                    pass
                raise Refused("the report %s is garbled at line %d" % (shown, number))
    except OSError as error:
        raise Refused("cannot read the report %s: %s" % (shown, error.strerror))
    except UnicodeDecodeError:
        raise Refused("the report %s is no UTF-8 text" % shown)
    if not objects or objects[-1]["type"] != "end":
        raise Refused("the report %s has no closing line" % shown)
    return objects


class Folder:
    """A folder's names, found without regard to letter case as zandrel finds them."""

    def __init__(self, path):
        self.path = path
        self.names = {}
        for name in os.listdir(path):
            self.names.setdefault(name.upper(), set()).add(name)

    def find(self, name):
        found = self.names.get(name.upper(), set())
        if name in found:
            return name
        return min(found) if found else None

    def add(self, name):
        self.names.setdefault(name.upper(), set()).add(name)

    def remove(self, name):
        self.names.get(name.upper(), set()).discard(name)


def numbered(folder, name):
    """The next free backup name of `name` in `folder`, as `mv --backup=numbered` gives it."""
    pattern = re.compile(re.escape(name) + rb"\.~([0-9]+)~")
    highest = 0
    for names in folder.names.values():
        for other in names:
            match = pattern.fullmatch(other)
            if match:
                highest = max(highest, int(match.group(1)))
    return b"%s.~%d~" % (name, highest + 1)


def place(source, target):
    """Moves the file at `source` into the folder `target` under its own name. A file of that
    name there (in any letter case) first takes its numbered backup name."""
    name = os.path.basename(source)
    taken = target.find(name)
    if taken is not None:
        backup = numbered(target, taken)
        os.rename(os.path.join(target.path, taken), os.path.join(target.path, backup))
        target.remove(taken)
        target.add(backup)
    destination = os.path.join(target.path, name)
    try:
        os.rename(source, destination)
    except OSError as error:
        if error.errno != errno.EXDEV:
            raise
        # Another file system: a whole copy under a name of its own, then the rename.
        partial = os.path.join(target.path, b"." + name + b".tmp")
        shutil.copy2(source, partial)
        with open(partial, "rb") as copy:
            os.fsync(copy.fileno())
        os.rename(partial, destination)
        os.unlink(source)
    target.add(name)


def sync_folder(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def write_journal(journal, moves):
    """The planned moves, flushed to disk in one step (temporary file, rename)."""
    partial = journal + b".tmp"
    if os.path.lexists(partial):
        os.unlink(partial)  # left by a step that was stopped
    lines = "".join(json.dumps(move) + "\n" for move in moves)
    descriptor = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as out:
            out.write(lines)
            out.flush()
            os.fsync(out.fileno())
    except OSError:
        os.unlink(partial)
        raise
    os.rename(partial, journal)
    sync_folder(os.path.dirname(journal) or b".")


def identity(status):
    """What tells a file from a new one of the same name, which may even get its inode."""
    return [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns]


def carry_out(journal, moves):
    """Makes each move of the journal that is still to be made, flushes the folders it
    changed, and removes the journal. A move is still to be made while its file is where it
    was, the same file (a new file of the same name that arrived since is not moved)."""
    folders = {}
    changed = set()
    for move in moves:
        source = os.fsencode(move["from"])
        try:
            here = os.lstat(source)
        except FileNotFoundError:
            continue
        if identity(here) != move["file"]:
            continue
        to = os.fsencode(move["to"])
        if to not in folders:
            folders[to] = Folder(to)
        place(source, folders[to])
        changed.update((os.path.dirname(source), to))
    for folder in changed:
        sync_folder(folder)
    os.unlink(journal)


def finish_earlier(journal):
    """The moves of a step that was stopped part-way, made now."""
    if os.path.lexists(journal + b".tmp"):
        os.unlink(journal + b".tmp")  # its moves had not begun
    try:
        with open(journal, encoding="utf-8") as pending:
            moves = [json.loads(line) for line in pending if line.strip()]
    except FileNotFoundError:
        return
    except ValueError:
        moves = None
    if moves is None or not all(isinstance(move, dict) and isinstance(move.get("from"), str) and
                                isinstance(move.get("to"), str) and
                                isinstance(move.get("file"), list) for move in moves):
        raise Refused("the list of moves %s is garbled; see what it names, then remove it" %
                      os.fsdecode(journal))
    carry_out(journal, moves)


def give_up_days(argv):
    """The DAYS of --give-up-after and the other arguments; DAYS None without the option."""
    args = argv[1:]
    days = None
    if args and args[0].startswith("--give-up-after"):
        option = args.pop(0)
        value = option.partition("=")[2] if "=" in option else (args.pop(0) if args else "")
        if option.partition("=")[0] != "--give-up-after" or not value.isdigit():
            raise Refused("--give-up-after takes a whole number of days")
        days = int(value)
    return days, args


def plan(objects, inbound, processed, files, days):
    """The moves the report asks for, as (name in inbound, target folder) pairs, and the lines
    that say which tickets were given up on."""
    entries = {}
    for entry in (o for o in objects if o["type"] == "entry"):
        entries.setdefault(entry["source"], []).append(entry)
    moves = []
    planned = set()
    given_up = []

    def take(text, target):
        name = inbound.find(to_name(text))
        if name is not None and name not in planned:  # two tickets may name one file
            planned.add(name)
            moves.append((name, target))

    for source in (o for o in objects if o["type"] == "source"):
        mine = entries.get(source["name"], [])
        if source["status"] != "read" or not mine:
            continue
        if all(entry["status"] in LISTED for entry in mine):
            file_target, ticket_target = files, processed
        elif days is not None and all(entry["status"] in NOT_WHOLE for entry in mine):
            ticket = inbound.find(to_name(source["name"]))
            if ticket is None:
                continue
            age = time.time() - os.stat(os.path.join(inbound.path, ticket)).st_mtime
            if age <= days * 86400:
                continue
            file_target = ticket_target = os.path.join(processed, b"bad")
            statuses = ", ".join(sorted({entry["status"] for entry in mine}))
            given_up.append(b"zandrel-move-added: given up after %d days (%s), moved to %s: %s\n" %
                            (days, statuses.encode(), ticket_target, ticket))
        else:
            continue
        # The files first: a step stopped in between leaves the ticket, which the next finds.
        for entry in mine:
            if entry["file"] is not None:
                take(entry["file"], file_target)
        take(source["name"], ticket_target)
    return moves, given_up


def main(argv):
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends it as a kill does
    try:
        days, args = give_up_days(argv)
        if len(args) != 4:
            sys.stderr.write(__doc__)
            return 2
        report, inbound, processed, files = (os.fsencode(arg) for arg in args)
        journal = report + b".moving"
        for what, folder in (("INBOUND", inbound), ("PROCESSED", processed), ("FILES", files)):
            if not os.path.isdir(folder):
                raise Refused("%s is no folder: %s" % (what, os.fsdecode(folder)))
        finish_earlier(journal)
        objects = read_report(report)
    except Refused as refused:
        sys.stderr.write("zandrel-move-added: %s\n" % refused)
        return 2
    except OSError as error:
        sys.stderr.write("zandrel-move-added: cannot finish the moves of %s: %s: %s\n" %
                         (os.fsdecode(journal), os.fsdecode(error.filename or "?"),
                          error.strerror or error))
        return 1
    if objects[-1].get("dry_run"):
        print("zandrel-move-added: the report is a dry run's; nothing moved")
        return 0

    try:
        moves, given_up = plan(objects, Folder(inbound), processed, files, days)
        if not moves:
            return 0
        if given_up:
            os.makedirs(os.path.join(processed, b"bad"), exist_ok=True)
        journal_moves = []
        for name, target in moves:
            source = os.path.join(inbound, name)
            # Whole paths: the step that finishes these may start in another folder.
            journal_moves.append({"from": os.fsdecode(os.path.abspath(source)),
                                  "to": os.fsdecode(os.path.abspath(target)),
                                  "file": identity(os.lstat(source))})
        try:
            write_journal(journal, journal_moves)
        except OSError as error:
            sys.stderr.write("zandrel-move-added: cannot write the list of moves %s: %s; "
                             "nothing moved\n" % (os.fsdecode(journal), error.strerror))
            return 1
        carry_out(journal, journal_moves)
    except OSError as error:
        sys.stderr.write("zandrel-move-added: cannot move: %s: %s\n" %
                         (os.fsdecode(error.filename or "?"), error.strerror or error))
        return 1
    sys.stdout.flush()
    for line in given_up:
        sys.stdout.buffer.write(line)
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
