#!/usr/bin/env python3
"""The batch step after a zandrel run: moves what the run took out of the inbound folder.

    zandrel-move-added [OPTION...] REPORT INBOUND PROCESSED FILES

REPORT is the file that `zandrel --report REPORT` wrote. Every ticket or description file
whose entries all have the status "added" or "already-listed" (REPLACE NAME) is moved from
INBOUND into PROCESSED, and the files it named into FILES, each under the name its list gives
it (a long name listed under its alias, a renamed copy under the ticket's name). Everything
else stays in INBOUND for the next run: a ticket whose file has not arrived yet or is not whole
(VERIFY YES: "incomplete", "size-mismatch", "crc-mismatch"), one whose area is unknown, one
whose group was not reached.

A ticket from a link without a PASSWORD line ("unknown-link") or with a wrong password
("bad-password") goes at once, with the file it names, into PROCESSED/bad, with a line on
standard error that says why: such a file never reaches the BBS.

Options:
  --give-up-after DAYS   a ticket whose entries stay "file-not-found", "area-not-found",
                         "no-dir-file", "no-file-line" or not whole, and that has lain in
                         INBOUND for more than DAYS days (by its modification time), goes with
                         its files into PROCESSED/bad, with a line on standard error
  --area-folders         each file into the folder of its area's directory file, not FILES
  --area-folder AREA=DIR each file of AREA into DIR (repeatable; before --area-folders)

Nothing is moved after a dry run, nor when the report has no closing line (a report is
written whole or not at all, so that means it is not zandrel's). A name already taken in the
target folder, in any letter case, is no reason to leave a file: a file there with the same
bytes is replaced, another keeps a numbered name (NAME.~1~, NAME.~2~, ...), so nothing is lost.

The moves are written to REPORT.moving before the first: a step that was stopped part-way
(killed, a power loss) is finished by the next one before it reads its report.
"""
import errno
import filecmp
import json
import os
import re
import shutil
import signal
import stat
import sys
import time

# A ticket whose file is there but is not the one its ticket describes.
NOT_WHOLE = ("incomplete", "size-mismatch", "crc-mismatch")
# The statuses that a later run may still change, but that --give-up-after gives up on.
STUCK = NOT_WHOLE + ("file-not-found", "area-not-found", "no-dir-file", "no-file-line")
# The statuses of an entry whose file is in its list after the run.
LISTED = ("added", "already-listed")
# A ticket that none of the sysop's links sent: it and its file are never trusted.
UNTRUSTED = {"unknown-link": "from an unknown link", "bad-password": "with a wrong password"}


class Refused(Exception):
    """What stops the step before it moves anything: one line on standard error, exit 2."""


def to_name(text):
    # The report's texts are code page 437 converted to UTF-8; names map back byte for byte.
    return text.encode("cp437")


def plain(name):
    """Whether `name` (bytes) names an entry of a folder, never a path out of it."""
    return name not in (b"", b".", b"..") and b"/" not in name and b"\0" not in name


def well_formed(obj):
    """Whether a report line has the fields, of the types, that the step reads."""
    if not isinstance(obj, dict):
        return False
    kind = obj.get("type")
    if kind == "source":
        return isinstance(obj.get("name"), str) and isinstance(obj.get("status"), str)
    if kind == "entry":
        if not (isinstance(obj.get("source"), str) and isinstance(obj.get("status"), str)):
            return False
        for key in ("file", "area", "dir_path", "listed_as", "found_as"):
            if obj.get(key) is not None and not isinstance(obj.get(key), str):
                return False
        # The names the step moves a file from and to: names in a folder, nothing else.
        return all(obj.get(key) is None or plain(to_name(obj[key]))
                   for key in ("listed_as", "found_as"))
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
                        for key in ("name", "file", "area", "listed_as", "found_as"):
                            if isinstance(obj.get(key), str):
                                to_name(obj[key])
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


def same_bytes(one, other):
    """Whether two paths are regular files of the same bytes."""
    try:
        if not (stat.S_ISREG(os.lstat(one).st_mode) and stat.S_ISREG(os.lstat(other).st_mode)):
            return False
        return filecmp.cmp(one, other, shallow=False)
    except OSError:
        return False


def place(source, target, name):
    """Moves the file at `source` into the folder `target` as `name`. A file of that name there
    (in any letter case) with the same bytes is replaced (it keeps its spelling); another first
    takes its numbered backup name."""
    taken = target.find(name)
    if taken is not None:
        if same_bytes(source, os.path.join(target.path, taken)):
            name = taken  # the same file again: no second copy
        else:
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
        # A list of an earlier version names no target name: the file keeps its own.
        name = os.fsencode(move["as"]) if "as" in move else os.path.basename(source)
        place(source, folders[to], name)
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
    if moves is None or not all(
            isinstance(move, dict) and isinstance(move.get("from"), str) and
            isinstance(move.get("to"), str) and isinstance(move.get("file"), list) and
            (isinstance(move.get("as"), str) and plain(os.fsencode(move["as"])) or
             "as" not in move) for move in moves):
        raise Refused("the list of moves %s is garbled; see what it names, then remove it" %
                      os.fsdecode(journal))
    carry_out(journal, moves)


class Options:
    """What the options before REPORT ask for."""

    def __init__(self):
        self.days = None  # --give-up-after
        self.area_folders = False  # --area-folders
        self.area_folder = {}  # --area-folder: the area's name (bytes, upper-cased), folder


def read_options(argv):
    """The options and the other arguments."""
    options = Options()
    args = argv[1:]
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--":
            break
        key, equals, value = option.partition("=")
        if key == "--area-folders" and not equals:
            options.area_folders = True
            continue
        if key not in ("--give-up-after", "--area-folder"):
            raise Refused("unknown option %s" % option)
        if not equals:
            if not args:
                raise Refused("%s takes a value" % key)
            value = args.pop(0)
        if key == "--give-up-after":
            if not re.fullmatch(r"[0-9]+", value):
                raise Refused("--give-up-after takes a whole number of days")
            options.days = int(value)
            continue
        area, equals, folder = value.partition("=")
        if not equals or not area or not folder:
            raise Refused("--area-folder takes AREA=DIR: %s" % value)
        try:
            name = to_name(area).upper()
        except UnicodeEncodeError:
            raise Refused("--area-folder: no area is named %s" % area)
        folder = os.fsencode(folder)
        if not os.path.isdir(folder):
            raise Refused("--area-folder %s: no folder: %s" % (area, os.fsdecode(folder)))
        options.area_folder[name] = folder
    return options, args


def area_target(entry, files, options):
    """The folder that an entry's file goes to."""
    if entry.get("area") is not None:
        named = options.area_folder.get(to_name(entry["area"]).upper())
        if named is not None:
            return named
    if options.area_folders and entry.get("dir_path"):
        return os.path.dirname(os.path.abspath(os.fsencode(entry["dir_path"])))
    return files


def plan(objects, inbound, processed, files, options):
    """The moves the report asks for, as (name in inbound, target folder, target name) triples,
    the lines that say which tickets went to PROCESSED/bad and why, and the lines of tickets
    left for a folder that is missing."""
    entries = {}
    for entry in (o for o in objects if o["type"] == "entry"):
        entries.setdefault(entry["source"], []).append(entry)
    bad = os.path.join(processed, b"bad")
    moves = []
    planned = set()
    said = []
    left = []

    def found(text, untrusted=False):
        """The name of a file in INBOUND; for an untrusted name, a regular file's alone."""
        name = to_name(text)
        if not plain(name):
            return None
        name = inbound.find(name)
        if name is None or name in planned:  # two tickets may name one file
            return None
        if untrusted:
            try:
                if not stat.S_ISREG(os.lstat(os.path.join(inbound.path, name)).st_mode):
                    return None
            except OSError:
                return None
        return name

    def take(name, target, as_name=None):
        planned.add(name)
        moves.append((name, target, as_name if as_name is not None else name))

    def listed_name(entry, name):
        """The name a file is stored under: its list's, when that is more than its spelling."""
        if entry.get("listed_as") is None:
            return name
        listed = to_name(entry["listed_as"])
        return name if listed.upper() == name.upper() else listed

    def lain(text):
        """How many seconds a ticket has lain in INBOUND, by its modification time."""
        ticket = inbound.find(to_name(text))
        if ticket is None:
            return 0
        return time.time() - os.stat(os.path.join(inbound.path, ticket)).st_mtime

    read = [s for s in objects if s["type"] == "source" and s["status"] == "read"]
    # What the tickets that stay in INBOUND name, and every ticket: never moved to bad as a
    # file that another ticket names.
    kept = {to_name(source["name"]).upper() for source in objects if source["type"] == "source"}
    going = []
    for source in read:
        mine = entries.get(source["name"], [])
        if not mine:
            continue
        statuses = {entry["status"] for entry in mine}
        if statuses & set(UNTRUSTED):
            going.append((source, mine, "untrusted"))
        elif statuses <= set(LISTED):
            going.append((source, mine, "listed"))
        elif (options.days is not None and statuses <= set(STUCK + LISTED) and
              lain(source["name"]) > options.days * 86400):
            going.append((source, mine, "given up"))
        else:
            for entry in mine:
                for key in ("found_as", "file"):
                    if entry.get(key) is not None:
                        kept.add(to_name(entry[key]).upper())

    # Listed files first: a ticket that is given up on, or untrusted, never takes a file that
    # another ticket listed.
    for source, mine, why in sorted(going, key=lambda item: item[2] != "listed"):
        ticket = inbound.find(to_name(source["name"]))
        if why == "listed":
            targets = [area_target(entry, files, options) for entry in mine]
            missing = sorted({target for target in targets if not os.path.isdir(target)})
            if missing:
                left.append(b"zandrel-move-added: no folder %s; left in %s: %s\n" %
                            (missing[0], inbound.path, to_name(source["name"])))
                continue
            # The files first: a step stopped in between leaves the ticket, which the next finds.
            for entry, target in zip(mine, targets):
                text = entry.get("found_as") or entry.get("file")
                name = found(text) if text is not None else None
                if name is not None:
                    take(name, target, listed_name(entry, name))
            if ticket is not None and ticket not in planned:
                take(ticket, processed)
            continue
        if ticket is None or ticket in planned:
            continue
        for entry in mine:
            text = entry.get("found_as") or entry.get("file")
            if text is None:
                continue
            if entry["status"] in LISTED:
                name = found(text)
                if name is not None:
                    take(name, area_target(entry, files, options), listed_name(entry, name))
                continue
            name = found(text, untrusted=True)
            if name is not None and name.upper() not in kept:
                take(name, bad)
        take(ticket, bad)
        if why == "untrusted":
            reasons = sorted(UNTRUSTED[status] for status in
                             {entry["status"] for entry in mine} & set(UNTRUSTED))
            said.append(b"zandrel-move-added: a ticket %s, moved to %s: %s\n" %
                        (" and ".join(reasons).encode(), bad, ticket))
        else:
            statuses = ", ".join(sorted({entry["status"] for entry in mine} - set(LISTED)))
            said.append(b"zandrel-move-added: given up after %d days (%s), moved to %s: %s\n" %
                        (options.days, statuses.encode(), bad, ticket))
    return moves, said, left


def main(argv):
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # Ctrl-C ends it as a kill does
    journal = None
    try:
        options, args = read_options(argv)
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
        moves, said, left = plan(objects, Folder(inbound), processed, files, options)
        sys.stderr.buffer.write(b"".join(left))
        if not moves:
            return 1 if left else 0
        bad = os.path.join(processed, b"bad")
        if any(target == bad for _, target, _ in moves):
            os.makedirs(bad, exist_ok=True)
        journal_moves = []
        for name, target, as_name in moves:
            source = os.path.join(inbound, name)
            # Whole paths: the step that finishes these may start in another folder.
            journal_moves.append({"from": os.fsdecode(os.path.abspath(source)),
                                  "to": os.fsdecode(os.path.abspath(target)),
                                  "as": os.fsdecode(as_name),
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
    sys.stderr.buffer.write(b"".join(said))
    sys.stderr.buffer.flush()
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
