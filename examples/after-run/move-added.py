#!/usr/bin/env python3
"""The batch step after a zandrel run: moves what the run took out of the inbound folder.

    zandrel-move-added REPORT INBOUND PROCESSED FILES

REPORT is the file that `zandrel --report REPORT` wrote. Every ticket or description file
whose entries all have the status "added" is moved from INBOUND into PROCESSED, and the files
it named into FILES. Everything else stays in INBOUND for the next run: a ticket whose file has
not arrived yet, one whose area is unknown, one whose group was not reached.

Nothing is moved after a dry run, nor when the report has no closing line (a report is
written whole or not at all, so that means it is not zandrel's). A file whose name is already
taken in the target folder is left where it is, with a warning; the exit status is then 1.
"""
import json
import os
import shutil
import sys


def to_name(text):
    # The report's texts are code page 437 converted to UTF-8; names map back byte for byte.
    return text.encode("cp437")


def read_report(path):
    with open(path, encoding="utf-8") as report:
        objects = [json.loads(line) for line in report if line.strip()]
    if not objects or objects[-1].get("type") != "end":
        raise ValueError("no closing line")
    return objects


def find(folder, name):
    """The entry of `folder` named `name`, letter case ignored as zandrel ignores it."""
    wanted = name.upper()
    found = [entry for entry in os.listdir(folder) if entry.upper() == wanted]
    if name in found:
        return name
    return min(found) if found else None


def move(folder, name, target):
    """Moves folder/name into target, never over a file there; False when it was taken."""
    destination = os.path.join(target, name)
    if os.path.lexists(destination):
        sys.stderr.buffer.write(b"zandrel-move-added: already in the target folder, left: " +
                                os.path.join(folder, name) + b"\n")
        return False
    shutil.move(os.path.join(folder, name), destination)
    return True


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    report, inbound, processed, files = (os.fsencode(arg) for arg in argv[1:])
    try:
        objects = read_report(report)
    except (OSError, ValueError) as error:
        sys.stderr.write("zandrel-move-added: cannot use the report: %s\n" % error)
        return 2
    if objects[-1].get("dry_run"):
        print("zandrel-move-added: the report is a dry run's; nothing moved")
        return 0

    entries = {}
    for entry in (o for o in objects if o.get("type") == "entry"):
        entries.setdefault(entry["source"], []).append(entry)

    clean = True
    for source in (o for o in objects if o.get("type") == "source"):
        mine = entries.get(source["name"], [])
        if source["status"] != "read" or not mine:
            continue
        if any(entry["status"] != "added" for entry in mine):
            continue
        for entry in mine:
            name = find(inbound, to_name(entry["file"]))
            if name is not None:  # two tickets may name one file; it moves once
                clean = move(inbound, name, files) and clean
        name = find(inbound, to_name(source["name"]))
        if name is not None:
            clean = move(inbound, name, processed) and clean
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
