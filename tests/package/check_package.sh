#!/usr/bin/env bash
# Builds the .deb from a build tree and unpacks it into a scratch root (dpkg -x): the programs
# run, and every file the desktop, man and bash need is there and valid.
# Usage: check_package.sh BUILD_DIR WITH_UPDATER(0|1)
set -euo pipefail
build=$1
with_updater=$2
mkdir -p /tmp/quendra-tests
scratch=$(mktemp -d /tmp/quendra-tests/package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli xmllint man bash; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps installs it)"
done

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/quendra_*.deb)
[ -f "${debs[0]}" ] || fail "no quendra_*.deb made"
deb=${debs[0]}

# Dependencies: the shared libraries (found by dpkg-shlibdeps) and what Qt loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for want in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6gui6 qt6-qpa-plugins pkexec; do
  grep -q "$want" <<<"$depends" || fail "Depends lacks $want: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = quendra ] || fail "package name"

root=$scratch/root
dpkg -x "$deb" "$root"
id=io.quendra.QuendraLinux
share=$root/usr/share
files=(
  usr/bin/quendra usr/bin/QuendraLinux
  usr/share/applications/$id.desktop
  usr/share/metainfo/$id.metainfo.xml
  usr/share/mime/packages/$id.xml
  usr/share/polkit-1/actions/$id.policy
  usr/share/icons/hicolor/scalable/apps/$id.svg
  usr/share/bash-completion/completions/quendra
  usr/share/man/man1/quendra.1.gz
)
for size in 16 32 48 64 128 256; do files+=(usr/share/icons/hicolor/${size}x${size}/apps/$id.png); done
[ "$with_updater" = 1 ] && files+=(usr/bin/QuendraUpdate)
for f in "${files[@]}"; do [ -s "$root/$f" ] || fail "missing $f"; done
# Nothing outside /usr: uninstalling removes everything the package brought.
extra=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$extra" ] || fail "files outside /usr: $extra"

"$root/usr/bin/quendra" --version | grep -Eq '^quendra [0-9]+\.[0-9]+\.[0-9]+$' || fail "quendra --version"
"$root/usr/bin/QuendraLinux" --version | grep -Eq '^QuendraLinux [0-9]+\.[0-9]+\.[0-9]+$' || fail "QuendraLinux --version"

# Every command has its manual page, and man renders it.
for cmd in $("$root/usr/bin/quendra" --commands); do
  page=$root/usr/share/man/man1/quendra-$cmd.1.gz
  [ -s "$page" ] || fail "no manual page for $cmd"
  MANWIDTH=100 man -l "$page" 2>&1 | grep -q "quendra-$cmd - " || fail "manual page of $cmd does not render"
done

desktop=$share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop entry"
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "no Chinese name"
grep -q '^Categories=System;Utility;$' "$desktop" || fail "categories"
grep -q '^MimeType=.*application/x-quendra-scan-info;.*application/x-quendra-raid-config;' "$desktop" || fail "MimeType"
# The window starts through pkexec with the path the polkit action allows, and that path is the program.
exec_path=$(sed -n 's/^Exec=pkexec \([^ ]*\) %f$/\1/p' "$desktop" | head -n1)
[ "$exec_path" = /usr/bin/QuendraLinux ] || fail "Exec is not pkexec /usr/bin/QuendraLinux: $exec_path"
policy=$share/polkit-1/actions/$id.policy
xmllint --noout "$policy" || fail "policy XML"
grep -q '<action id="io.quendra.QuendraLinux.run">' "$policy" || fail "policy action id"
grep -q "exec.path\">$exec_path<" "$policy" || fail "policy exec.path differs from Exec"
grep -q 'exec.allow_gui">true<' "$policy" || fail "policy allow_gui"
xmllint --noout "$share/mime/packages/$id.xml" || fail "MIME XML"
for glob in '\*.qxscn' '\*.qxd'; do grep -q "pattern=\"$glob\"" "$share/mime/packages/$id.xml" || fail "MIME glob $glob"; done
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" >"$scratch/as.log" 2>&1 || {
  cat "$scratch/as.log"; fail "AppStream metainfo"; }
bash -n "$share/bash-completion/completions/quendra" || fail "bash completion syntax"
echo "package ok: $(basename "$deb")"
