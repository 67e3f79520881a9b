#!/usr/bin/env bash
# The options, environment variables and exit codes of --help, the README and zandrel(1) agree.
#   options_agree_test.sh SOURCE_DIR BUILD_DIR ZANDREL ...
set -euo pipefail
exec python3 "$(dirname "$0")/options_agree.py" "$3" "$1/README.md" "$1/man/zandrel.1"
