#!/usr/bin/env bash
# check-layers.sh ROOT RULE...
# RULE is FOLDER=ENTRY,ENTRY,...: every source file below ROOT/FOLDER may
# include project headers (paths under host/, VORN/, platform/, apps/, tests/,
# bench/) only below one of the ENTRY paths, and nothing by climbing out with
# "../". Prints each offending include as FILE:LINE: INCLUDE and fails when
# there is one. System headers and a file's neighbours are not checked.
set -uo pipefail
root=$1
shift
project='^(host|VORN|platform|apps|tests|bench)/'
directive='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">]'
bad=0
for rule in "$@"; do
  folder=${rule%%=*}
  IFS=, read -ra entries <<< "${rule#*=}"
  [ -d "$root/$folder" ] || { echo "no folder $folder below $root" >&2; exit 2; }
  while IFS= read -r -d '' file; do
    while IFS=: read -r line text; do
      [[ $text =~ $directive ]] || continue
      path=${BASH_REMATCH[1]}
      ok=1
      if [[ $path == *../* ]]; then
        ok=0
      elif [[ $path =~ $project ]]; then
        ok=0
        for entry in "${entries[@]}"; do
          if [[ $path == "$entry" || $path == "$entry"/* ]]; then ok=1; break; fi
        done
      fi
      if [ $ok = 0 ]; then
        echo "${file#"$root"/}:$line: includes $path, outside its layer (may see: ${entries[*]})"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$file")
  done < <(find "$root/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
exit $bad
