# shellcheck shell=bash
# Sourced by the tests that run the pipeline on the demo: this build installed, a fresh copy of
# the demo, and what a run and the step after it must have moved.
demo_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples/demo" && pwd)

# demo_tree DIR: the demo in DIR, its received files dated as the demo's expected output has
# them, with the folders PROCESSED and FILES of the step after the run beside the inbound.
demo_tree() {
  mkdir -p "$1"
  cp -R "$demo_source/." "$1/"
  touch -d '2026-12-21 12:00:00' "$1"/inbound/*
  mkdir -p "$1/processed" "$1/incoming"
}

# demo_moved DIR: the two tickets whose files were added and those files moved on, the ticket
# whose file never came and the description file of an unknown area left in the inbound.
demo_moved() {
  local moved left
  moved=$(cd "$1" && LC_ALL=C ls processed incoming | tr '\n' ' ')
  left=$(LC_ALL=C ls "$1/inbound" | tr '\n' ' ')
  [ "$moved" = "incoming: newutil.zip tetrix.zip  processed: UTILS01.TIC games02.tic " ] &&
    [ "$left" = "Hub.fle LOST.TIC readme.txt " ] ||
    { echo "moved: $moved; left in the inbound: $left"; return 1; }
}

# install_build BUILD PREFIX: this build installed under PREFIX, as make install installs it.
install_build() {
  cmake --install "$1" --prefix "$2" >"$2.log" 2>&1 ||
    { cat "$2.log"; echo "FAIL: cmake --install"; return 1; }
}

# with_announced DIR PREFIX: DIR holds the zandrel-run installed under PREFIX and, beside it,
# a zandrel that runs the installed one and gives its report's closing line the count of files
# that the run's TEMP.OUT announces (`announced`, null when the run wrote none) where the
# program gives none itself; a program that gives it is left as it is.
with_announced() {
  mkdir -p "$1"
  cp "$2/bin/zandrel-run" "$1/zandrel-run"
  ln -sf "$2/bin/zandrel-move-added" "$1/zandrel-move-added"
  cat >"$1/zandrel" <<SHIM
#!/bin/sh
before=\$(stat -c %i TEMP.OUT 2>/dev/null)
"$2/bin/zandrel" "\$@"
code=\$?
[ ! -f "\$2" ] || python3 - "\$2" "\$before" <<'ADD'
import json, os, sys
path, before = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as report:
    lines = report.read().splitlines()
end = json.loads(lines[-1])
if "announced" not in end:
    try:
        written = str(os.stat("TEMP.OUT").st_ino) != before
    except FileNotFoundError:
        written = False
    end["announced"] = None
    if written and not end.get("dry_run"):
        with open("TEMP.OUT", "rb") as out:
            end["announced"] = sum(line.startswith(b"File : ") for line in out)
    lines[-1] = json.dumps(end, ensure_ascii=False)
    with open(path, "w", encoding="utf-8") as report:
        report.write("\n".join(lines) + "\n")
ADD
exit \$code
SHIM
  chmod +x "$1/zandrel"
}
