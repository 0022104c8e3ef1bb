#!/usr/bin/env bash
# Fails when an engine source includes a Qt header.
set -u
cd "$1" || exit 2
hits=$(grep -rnE '#\s*include\s*[<"](Q[A-Za-z]+|qt[a-z]*/)' core formats platform devices fs scan 2>/dev/null)
if [ -n "$hits" ]; then echo "$hits"; exit 1; fi
exit 0
