#!/usr/bin/env bash
# Formats every tracked C++ file with the .clang-format files of the tree
# (the root one for the user-facing libraries, zorvec/, tools/ and bench/ for
# the engine). With --check, changes nothing and fails if a file would change.
# Another clang-format version lays some lines out differently, so only the
# one scripts/install-deps.sh installs (Debian's 14) is accepted.
set -euo pipefail
cd "$(dirname "$0")/.."

version="$(clang-format --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')"
if [ "$version" != 14 ]; then
  echo "format.sh: needs clang-format 14 (found: $(clang-format --version))" >&2
  exit 1
fi

if [ "${1:-}" = --check ]; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
else
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i
fi
