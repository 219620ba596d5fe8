#!/usr/bin/env bash
# Installs what is missing, builds a release binary and installs it for the current user:
#   ~/.local/lib/lumivane/<version>/lumivane   one folder per version; earlier ones stay
#   ~/.local/lib/lumivane/current              a link naming the version that runs
#   ~/.local/bin/lumivane                      a link through "current"
# plus the desktop entry, the icon and the manual page under ~/.local/share. Running it again
# installs the new build in place of the same version, or beside an older one.
#
# LUMIVANE_BUILD_DIR names an already built build directory to install from instead (tests).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -n "${LUMIVANE_BUILD_DIR:-}" ]]; then
  # Built already: rebuilding here would relink the program under tests running beside this.
  build=$LUMIVANE_BUILD_DIR
else
  ./scripts/deps.sh
  build=build/install
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLUMIVANE_BUILD_TESTS=OFF -DLUMIVANE_BUILD_BENCH=OFF -DLUMIVANE_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$build" --target lumivane >/dev/null
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
version=$("$stage/bin/lumivane" --version)
version=${version#Lumivane }
if [[ ! "$version" =~ ^[0-9A-Za-z][0-9A-Za-z.+_-]*$ ]]; then
  echo "install.sh: the build reports an unusable version: $version" >&2
  exit 1
fi

lib=$HOME/.local/lib/lumivane
bin=$HOME/.local/bin
share=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$lib" "$bin"

# The new folder is filled beside the others and renamed into place: a running copy of the same
# version keeps its program file, which is only unlinked.
incoming=$lib/.incoming-$$
rm -rf "$incoming"
mkdir "$incoming"
install -m 0755 "$stage/bin/lumivane" "$incoming/lumivane"
if [[ -e "$lib/$version" ]]; then
  mv -T "$lib/$version" "$lib/.replaced-$$"
fi
mv -T "$incoming" "$lib/$version"
rm -rf "$lib/.replaced-$$"

# rename(2) replaces a link in one step, so "current" and the command always name a program.
switch_link() {  # target, link
  ln -sfn "$1" "$2.new-$$"
  mv -T "$2.new-$$" "$2"
}
switch_link "$version" "$lib/current"
switch_link "$lib/current/lumivane" "$bin/lumivane"

install -D -m 0644 "$stage/share/icons/hicolor/scalable/apps/lumivane.svg" \
  "$share/icons/hicolor/scalable/apps/lumivane.svg"
install -D -m 0644 "$stage/share/man/man1/lumivane.1" "$share/man/man1/lumivane.1"
# ~/.local/bin is not on every desktop's search path: the menu entry names the program.
mkdir -p "$share/applications"
sed "s|^Exec=lumivane|Exec=\"$bin/lumivane\"|" "$stage/share/applications/lumivane.desktop" \
  >"$share/applications/lumivane.desktop"

echo "Installed Lumivane $version as $bin/lumivane"
