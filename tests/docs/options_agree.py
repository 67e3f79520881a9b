#!/usr/bin/env python3
"""The options, environment variables and exit codes that `zandrel --help`, the README and
zandrel(1) name are the same three sets, each read from the text itself.

    options_agree.py ZANDREL README.md zandrel.1
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*[a-z]|-[a-zA-Z])(?![\w-])")
VARIABLE = re.compile(r"\bZANDREL_[A-Z_]+\b")


def options(text):
    return set(OPTION.findall(text))


def from_help(binary):
    text = subprocess.run([binary, "--help"], check=True, capture_output=True,
                          text=True).stdout
    codes, in_codes = set(), False
    for line in text.splitlines():
        if re.match(r"exit (codes|status)", line, re.I):
            in_codes = True
        elif in_codes and line and not line[0].isspace():
            in_codes = False
        elif in_codes and (m := re.match(r"\s+(\d+)\s", line)):
            codes.add(int(m.group(1)))
    return options(text), set(VARIABLE.findall(text)), codes


def from_readme(path):
    text = open(path, encoding="utf-8").read()
    # The program's own sections: from "Running it" up to the next program's.
    start = text.index("\n## Running it")
    end = text.index("\n## zandrel-dir", start)
    text = text[start:end]
    opts = set()
    # Options are named in code: `--version`, `zandrel --help`, a fenced `zandrel ...` line.
    for code in re.findall(r"`([^`\n]+)`", text) + re.findall(r"^(zandrel .*)$", text, re.M):
        if code.startswith("-") or code.startswith("zandrel "):
            opts |= options(code)
    codes, in_codes = set(), False
    for line in text.splitlines():
        if line.startswith("#"):
            in_codes = bool(re.match(r"#+ Exit codes", line))
        elif in_codes and (m := re.match(r"\|\s*(\d+)\s*\|", line)):
            codes.add(int(m.group(1)))
    return opts, set(VARIABLE.findall(text)), codes


def from_man(path):
    text = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=200", path], check=True,
                          capture_output=True, text=True).stdout
    text = re.sub(".\b", "", text)
    sections, name = {}, None
    for line in text.splitlines():
        if re.match(r"[A-Z][A-Z ]+$", line):
            name = line
        elif name:
            sections.setdefault(name, []).append(line)
    section = lambda n: "\n".join(sections.get(n, []))
    codes = {int(m) for m in re.findall(r"^ {7}(\d+)\b", section("EXIT STATUS"), re.M)}
    return (options(section("SYNOPSIS") + "\n" + section("OPTIONS")),
            set(VARIABLE.findall(section("ENVIRONMENT"))), codes)


def main(binary, readme, man):
    texts = {"zandrel --help": from_help(binary), "README": from_readme(readme),
             "zandrel(1)": from_man(man)}
    failed = False
    for index, kind in enumerate(("options", "environment variables", "exit codes")):
        union = set().union(*(found[index] for found in texts.values()))
        print(f"{kind}: {' '.join(str(x) for x in sorted(union))}")
        for name, found in texts.items():
            missing = union - found[index]
            if missing:
                failed = True
                print(f"FAIL: {name} does not name the {kind} "
                      f"{' '.join(str(x) for x in sorted(missing))}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
