#!/usr/bin/env bash
# Makes the Debian package from a build and checks what it installs: the program under /usr
# answering with the build's version, the desktop entry, the icon and a manual page that
# renders without warnings.
# Usage: package_contents.sh <configured and built build directory>
set -euo pipefail
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || exit 77
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/out/lumivane_*.deb)
expected=$("$build/src/app/lumivane" --version)

[[ "$(dpkg-deb -f "$deb" Package)" == lumivane ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "${expected#Lumivane }" ]] || fail "package version"
dpkg-deb -f "$deb" Depends | grep -q libqt6 || fail "no Qt dependency: $(dpkg-deb -f "$deb" Depends)"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/lumivane ./usr/share/applications/lumivane.desktop \
  ./usr/share/icons/hicolor/scalable/apps/lumivane.svg ./usr/share/man/man1/lumivane.1; do
  grep -qx "$f" <<<"$contents" || fail "missing $f in: $contents"
done

dpkg-deb -x "$deb" "$work/root"
[[ "$("$work/root/usr/bin/lumivane" --version)" == "$expected" ]] || fail "the program's version"
grep -qx "Exec=lumivane" "$work/root/usr/share/applications/lumivane.desktop" ||
  fail "desktop entry Exec"
warnings=$(groff -man -Tutf8 -ww -z "$work/root/usr/share/man/man1/lumivane.1" 2>&1)
[[ -z "$warnings" ]] || fail "manual page: $warnings"
man -l "$work/root/usr/share/man/man1/lumivane.1" 2>/dev/null | grep -q "lumivane ctl" ||
  fail "manual page does not render"
echo "package $(basename "$deb"): ok"
