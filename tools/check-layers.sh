#!/usr/bin/env bash
# Fails when a source includes a module above its own, a folder of its module that its folder's row
# below does not name (the order inside the server layer), or a part without windows includes the Qt
# windows of its module (<module>/forms/); a program's main.cpp, or the entry units of a library
# (<module>/library/), install them. Tests, tools/ and bench/ may include anything; a
# generated file named without a folder (moc_X.cpp) is not a module.
# Usage: tools/check-layers.sh [project root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The modules each module may include (itself included).
declare -A allowed=(
  [platform]="platform"
  [common]="platform common"
  [startup]="platform common startup"
  [server]="platform common server"
  [updater]="platform common startup server updater"
  [kernel]="platform common server kernel"
  [deskbridge]="platform common startup server kernel deskbridge"
  [srvlink]="platform common srvlink"
)

# Inside a module: the folders each folder may include (itself included). A module without rows
# here orders nothing inside itself. The server layer: the transports and the documents under the
# error results, the jobs above those, the tasks above the jobs, the session on top.
declare -A inner=(
  [server/connection]="connection"
  [server/compression]="compression"
  [server/documents]="connection compression documents"
  [server/http]="connection compression http"
  [server/corba]="connection compression corba"
  [server/errors]="connection compression documents errors"
  [server/jobs]="connection compression documents errors jobs"
  [server/tasks]="connection compression documents errors jobs tasks"
  [server/session]="connection compression documents http corba errors jobs tasks session"
)

status=0
while IFS= read -r -d '' file; do
  module=${file%%/*}
  [[ -n ${allowed[$module]+x} ]] || continue
  [[ $file == */tests/* ]] && continue
  rest=${file#*/}
  folder=$module/${rest%%/*}
  while IFS=: read -r line target; do
    target_module=${target%%/*}
    target_rest=${target#*/}
    if [[ " ${allowed[$module]} " != *" $target_module "* ]]; then
      echo "$file:$line: includes \"$target\": module $target_module is not below $module" >&2
      status=1
    elif [[ $target_module == "$module" && -n ${inner[$folder]+x} && " ${inner[$folder]} " != *" ${target_rest%%/*} "* ]]; then
      echo "$file:$line: includes \"$target\": $target_module/${target_rest%%/*} is not below $folder" >&2
      status=1
    elif [[ $target == "$target_module/forms/"* && $file != */forms/* && $file != */main.cpp && $file != */library/* ]]; then
      echo "$file:$line: includes \"$target\": the windows of $target_module are a target above it" >&2
      status=1
    fi
  done < <(awk -F'"' '/^[ \t]*#[ \t]*include[ \t]*"/ && $2 ~ /\// { print FNR ":" $2 }' "$file")
done < <(find platform common startup server updater kernel deskbridge srvlink \
           \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) -print0 2>/dev/null)

[ $status -eq 0 ] && echo "layers: no include points up"
exit $status
