#!/usr/bin/env bash
# Fails when a source includes a folder above its own. Usage: check_layers.sh SOURCE_DIR
# The layers, lowest first; a folder may include itself and what its line names:
#   core      nothing
#   formats   core                                   (on-disk layouts: pure byte decoding)
#   platform  core formats
#   devices   core formats platform
#   fs        core formats platform devices
#   scan      core formats platform devices fs
#   update    core platform                          (the updater uses no engine)
#   app       core formats platform devices fs scan update
#   cli       core formats platform devices fs scan
# tests/, bench/ and fuzz/ sit on top of all of them and are not checked.
set -u
cd "$1" || exit 2
declare -A allowed=(
    [core]=""
    [formats]="core"
    [platform]="core formats"
    [devices]="core formats platform"
    [fs]="core formats platform devices"
    [scan]="core formats platform devices fs"
    [update]="core platform"
    [app]="core formats platform devices fs scan update"
    [cli]="core formats platform devices fs scan"
)
status=0
for layer in "${!allowed[@]}"; do
    [ -d "$layer" ] || continue
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        line=${rest%%:*}
        [[ ${rest#*:} =~ \"([^\"]+)\" ]] || continue
        target=${BASH_REMATCH[1]}
        top=${target%%/*}
        [ "$top" = "$target" ] && continue   # no folder: not one of ours
        [ "$top" = "$layer" ] && continue
        [ -n "${allowed[$top]+x}" ] || continue
        case " ${allowed[$layer]} " in *" $top "*) continue ;; esac
        echo "$file:$line: $layer/ includes $target ($top/ is not below $layer/)"
        status=1
    done < <(grep -rnE '^\s*#\s*include\s*"' "$layer" --include='*.h' --include='*.cpp')
done
exit $status
