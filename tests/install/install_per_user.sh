#!/usr/bin/env bash
# scripts/install.sh into a clean home, twice, beside an older version: each version keeps its
# folder, "current" and ~/.local/bin/lumivane name the new one, and the command runs.
# Usage: install_per_user.sh <configured build directory>
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$home
unset XDG_DATA_HOME
lib=$home/.local/lib/lumivane

# An older version installed before, which must stay.
mkdir -p "$lib/0.9"
printf '#!/bin/sh\necho "Lumivane 0.9"\n' >"$lib/0.9/lumivane"
chmod +x "$lib/0.9/lumivane"
ln -s 0.9 "$lib/current"

LUMIVANE_BUILD_DIR=$build "$source_dir/scripts/install.sh" >/dev/null
expected=$("$build/src/app/lumivane" --version)
version=${expected#Lumivane }

[[ "$(readlink "$lib/current")" == "$version" ]] || fail "current names $(readlink "$lib/current")"
[[ "$("$home/.local/bin/lumivane" --version)" == "$expected" ]] || fail "the command does not run"
[[ "$("$lib/0.9/lumivane")" == "Lumivane 0.9" ]] || fail "the older version was touched"
for f in applications/lumivane.desktop icons/hicolor/scalable/apps/lumivane.svg \
  man/man1/lumivane.1; do
  [[ -s "$home/.local/share/$f" ]] || fail "missing ~/.local/share/$f"
done
grep -qx "Exec=\"$home/.local/bin/lumivane\"" "$home/.local/share/applications/lumivane.desktop" ||
  fail "the menu entry does not start the installed command"

# Again, while the installed copy's program file is in use: replaced in place, nothing left over.
inode_before=$(stat -c %i "$lib/$version/lumivane")
LUMIVANE_BUILD_DIR=$build "$source_dir/scripts/install.sh" >/dev/null
[[ "$(stat -c %i "$lib/$version/lumivane")" != "$inode_before" ]] || fail "not reinstalled"
[[ "$("$home/.local/bin/lumivane" --version)" == "$expected" ]] || fail "the command does not run"
leftovers=$(find "$lib" "$home/.local/bin" -mindepth 1 -maxdepth 1 -name '.*' -o -name '*.new-*')
[[ -z "$leftovers" ]] || fail "left over: $leftovers"
[[ "$(ls "$lib" | sort | tr '\n' ' ')" == "$(printf '%s\n' 0.9 "$version" current | sort | tr '\n' ' ')" ]] ||
  fail "unexpected folders: $(ls "$lib")"
echo "per-user install of $version: ok"
