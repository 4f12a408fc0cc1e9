#!/usr/bin/env bash
# Checks that a folder holds exactly the Windows pair and that the pair needs
# nothing beyond Windows itself: the program imports the network library by its
# name, and neither file imports a DLL of ours or a compiler runtime (those are
# linked in statically; OpenCL.dll is opened at run time, never imported). The
# library exports the seven operations and nothing else.
#
#   tools/check_windows_pair.sh FOLDER
set -euo pipefail

folder=${1:?usage: $0 FOLDER}
objdump=${MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
library=brimwend_amd64_windows.dll
program=simple_bench.exe

# DLLs that every Windows installation has.
system_dll='^(kernel32|msvcrt|ucrtbase|user32|advapi32|ntdll|ws2_32|bcrypt|shell32|ole32|api-ms-win-.*)\.dll$'

failed=0
complain() { echo "  $*"; failed=1; }

files=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
[ "$files" = "$library $program " ] || complain "folder holds [$files], not only $library and $program"

imports() { "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

for file in "$program" "$library"; do
  [ -f "$folder/$file" ] || { complain "$file missing"; continue; }
  names=$(imports "$folder/$file")
  echo "$file imports: $(echo "$names" | tr '\n' ' ')"
  while read -r name; do
    [ -n "$name" ] || continue
    lower=$(echo "$name" | tr 'A-Z' 'a-z')
    if [ "$file" = "$program" ] && [ "$name" = "$library" ]; then continue; fi
    [[ "$lower" =~ $system_dll ]] || complain "$file imports $name, which is not part of Windows"
  done <<<"$names"
done
if [ -f "$folder/$program" ] && ! imports "$folder/$program" | grep -qx "$library"; then
  complain "$program does not import $library by name"
fi

exports() { "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p'; }
operations="Velmora_Call Velmora_DisableGPU Velmora_EnableGPU Velmora_Free Velmora_FreeCString \
Velmora_NewNetworkFloat32 Velmora_PerturbWeights"
if [ -f "$folder/$library" ]; then
  exported=$(exports "$folder/$library" | LC_ALL=C sort | tr '\n' ' ')
  [ "$exported" = "$operations " ] || complain "$library exports [$exported], not the seven operations"
fi

if [ "$failed" -ne 0 ]; then
  echo "FAILED: the Windows pair does not stand alone" >&2
  exit 1
fi
echo "the pair stands alone: $program imports $library, nothing else outside Windows;"
echo "$library exports the seven operations only"
