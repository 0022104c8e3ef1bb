#!/usr/bin/env bash
# The layer check itself: it passes on a copy of the tree and fails on an upward include
# planted in that copy. Usage: check_layers_test.sh SOURCE_DIR
set -u
src=$1
check=$src/tests/check_layers.sh
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
for d in core formats platform devices fs scan update app cli; do
    [ -d "$src/$d" ] && cp -r "$src/$d" "$tmp/"
done
fail() { echo "FAIL: $*"; exit 1; }

"$check" "$tmp" >/dev/null || fail "the copy of the tree does not pass"

plant() {  # plant FILE INCLUDE: the check must fail and name FILE
    printf '#pragma once\n#include "%s"\n' "$2" >"$tmp/$1"
    out=$("$check" "$tmp") && fail "$1 including $2 passed"
    grep -q "$1" <<<"$out" || fail "the report does not name $1: $out"
    rm "$tmp/$1"
}
plant devices/PlantedUpward.h fs/AnalysisContext.h
plant formats/PlantedUpward.h devices/Device.h
plant fs/PlantedUpward.cpp scan/Carve.h
plant update/PlantedUpward.cpp fs/EntryTree.h
plant scan/PlantedUpward.h app/CMainFrame.h

"$check" "$tmp" >/dev/null || fail "the copy does not pass again after the plants are gone"
echo "layer check ok"
