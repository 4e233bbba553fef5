#!/usr/bin/env bash
# Fails when a C or C++ source of the repository differs from what the house
# .clang-format makes of it. Fix with:  git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}"
echo "check-format: ${#sources[@]} sources formatted as .clang-format says"
