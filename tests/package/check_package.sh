#!/usr/bin/env bash
# Builds the .deb from a build tree, has lintian check it, installs it into a scratch root with
# its own dpkg database (dpkg --root): the programs run and show one version, every file the
# desktop, man and bash need is there and valid, the updater leaves the installation alone and
# removing the package takes everything away.
# Usage: check_package.sh BUILD_DIR WITH_UPDATER(0|1)
set -euo pipefail
build=$1
with_updater=$2
mkdir -p /tmp/quendra-tests
scratch=$(mktemp -d /tmp/quendra-tests/package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli xmllint man bash; do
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
grep -q 'bash-completion' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks bash-completion"

# lintian at its default level: no error and no warning that the package does not override
# (with its reason, usr/share/lintian/overrides/quendra). Hardening needs the optimised build
# the package is made from; other build types are checked for everything else.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
sanitize=$(sed -n 's/^QUENDRA_SANITIZE:[A-Z]*=//p' "$build/CMakeCache.txt")
lintian_opts=()
if [[ ! "$build_type" =~ ^(Release|RelWithDebInfo)$ || "$sanitize" = ON ]]; then
  echo "lintian: $build_type build${sanitize:+ (sanitize $sanitize)}, hardening tags not checked"
  lintian_opts=(--suppress-tags hardening-no-relro,hardening-no-fortify-functions,hardening-no-bindnow)
fi
lintian "${lintian_opts[@]}" "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian failed"; }
if grep -E '^[EW]: ' "$scratch/lintian.log"; then fail "lintian reports errors or warnings"; fi

# Installed into a scratch root with a dpkg database of its own.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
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
  usr/share/man/man1/QuendraLinux.1.gz usr/share/man/man1/QuendraLinux-pkexec.1.gz usr/bin/QuendraLinux-pkexec
  usr/share/doc/quendra/copyright usr/share/doc/quendra/changelog.Debian.gz
)
for size in 16 32 48 64 128 256; do files+=(usr/share/icons/hicolor/${size}x${size}/apps/$id.png); done
[ "$with_updater" = 1 ] && files+=(usr/bin/QuendraUpdate usr/share/man/man1/QuendraUpdate.1.gz)
for f in "${files[@]}"; do [ -s "$root/$f" ] || fail "missing $f"; done
# Nothing outside /usr: uninstalling removes everything the package brought.
extra=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr ! -name var)
[ -z "$extra" ] || fail "files outside /usr: $extra"

# One version: every program and the package's upstream version.
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
[[ "$version" =~ ^[0-9]+\.[0-9][0-9]$ ]] || fail "package version $version"
programs=(quendra QuendraLinux)
[ "$with_updater" = 1 ] && programs+=(QuendraUpdate)
for p in "${programs[@]}"; do
  got=$("$root/usr/bin/$p" --version)
  [ "$got" = "$p $version" ] || fail "$p --version says '$got', the package $version"
done
zcat "$root/usr/share/doc/quendra/changelog.Debian.gz" | head -n1 | grep -q "^quendra ($version-" || fail "changelog version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/quendra/copyright" ||
  fail "copyright is not machine-readable"

# The programs' own manual pages render, with their version; the wrapper's is the window's.
for p in "${programs[@]}" QuendraLinux-pkexec; do
  out=$(cd "$root/usr/share/man" && MANWIDTH=100 man -l "man1/$p.1.gz" 2>"$scratch/man.err") || fail "man $p"
  [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "man $p warns"; }
  grep -Eq "(quendra|QuendraLinux) $version" <<<"$out" || fail "manual page of $p lacks the version"
done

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
grep -q '^StartupWMClass=QuendraLinux$' "$desktop" || fail "StartupWMClass"
# The window starts through the wrapper, which runs pkexec with the path the polkit action
# allows, and that path is the program.
grep -q '^Exec=/usr/bin/QuendraLinux-pkexec %F$' "$desktop" || fail "Exec is not the pkexec wrapper"
wrapper=$root/usr/bin/QuendraLinux-pkexec
exec_path=$(sed -n 's/^exec pkexec \([^ ]*\) "\$@"$/\1/p' "$wrapper")
[ "$exec_path" = /usr/bin/QuendraLinux ] || fail "the wrapper does not run pkexec /usr/bin/QuendraLinux: $exec_path"
# pkexec starts the program in root's home: relative names reach it absolute, the rest unchanged.
mkdir -p "$scratch/fake" "$scratch/work dir/sub"
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done\n' >"$scratch/fake/pkexec"
chmod +x "$scratch/fake/pkexec"
got=$(cd "$scratch/work dir" && PATH="$scratch/fake:$PATH" "$wrapper" demo.img "sub/a b.qxscn" /abs/x.img --version)
want=$(printf '%s
' /usr/bin/QuendraLinux "$scratch/work dir/demo.img" "$scratch/work dir/sub/a b.qxscn" /abs/x.img --version)
[ "$got" = "$want" ] || fail "wrapper arguments: $got"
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
# Where bash-completion looks for it on demand.
if completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null); then
  [ -s "$root$completions/quendra" ] || fail "completion not in $completions"
fi

# The updater leaves a package's installation alone: it knows the owner from the database.
if [ "$with_updater" = 1 ]; then
  mkdir -p "$scratch/config"
  before=$(cd "$root" && find usr -printf '%p %s %T@\n' | sort)
  DPKG_ROOT=$root XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch QT_QPA_PLATFORM=offscreen \
    timeout 60 "$root/usr/bin/QuendraUpdate" --unattended >"$scratch/update.log" 2>&1 || true
  grep -q 'belong to the package quendra' "$scratch/update.log" || { cat "$scratch/update.log"; fail "updater ownership"; }
  after=$(cd "$root" && find usr -printf '%p %s %T@\n' | sort)
  [ "$before" = "$after" ] || fail "the updater changed the installation"
fi
dpkg --root="$root" -V quendra || fail "dpkg -V: installed files changed"

# Removing the package takes every file away.
dpkg --root="$root" --force-depends -r quendra >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
[ -z "$left" ] || fail "left after removal: $left"
echo "package ok: $(basename "$deb")"
