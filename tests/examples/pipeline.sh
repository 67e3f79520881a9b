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

# demo_moved DIR: the three tickets whose files were added and those files moved on, the ticket
# whose file never came and the description file of an unknown area left in the inbound.
demo_moved() {
  local moved left
  moved=$(cd "$1" && LC_ALL=C ls processed incoming | tr '\n' ' ')
  left=$(LC_ALL=C ls "$1/inbound" | tr '\n' ' ')
  [ "$moved" = "incoming: LIN~FCB2.GZ newutil.zip tetrix.zip  processed: UTILS01.TIC UTILS02.TIC games02.tic " ] &&
    [ "$left" = "Hub.fle LOST.TIC readme.txt " ] ||
    { echo "moved: $moved; left in the inbound: $left"; return 1; }
}

# install_build BUILD PREFIX: this build installed under PREFIX, as make install installs it.
install_build() {
  cmake --install "$1" --prefix "$2" >"$2.log" 2>&1 ||
    { cat "$2.log"; echo "FAIL: cmake --install"; return 1; }
}
