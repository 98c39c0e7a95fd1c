#!/usr/bin/env bash
# dbsalvage.dll exports the host interface's factory (its C++ name as MinGW mangles it) and the
# streaming interface's C functions, and nothing else.
#   check_dll_exports.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
# The export table's name list: "[ordinal] name" lines after "[Ordinal/Name Pointer] Table".
exports=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
    table && NF == 0 { table = 0 }')
echo "$exports"
[ -n "$exports" ] || { echo "no exported symbols"; exit 1; }
if grep -v -E '^_ZN19CDbFileClassFactory|^dbsalvage_[a-z_]+$' <<<"$exports"; then
    echo "unexpected exports above"
    exit 1
fi
grep -q '^_ZN19CDbFileClassFactory11GetInstanceE' <<<"$exports" || { echo "GetInstance missing"; exit 1; }
for f in open close run stop errcode errmsg get_info table_count table_at find_table \
    table_page_count set_option add_table set_callbacks version open_with image_count image_at \
    page_map page_kind_name image_name state_name open_with_cipher get_cipher_info digest_name; do
    grep -qx "dbsalvage_$f" <<<"$exports" || { echo "dbsalvage_$f missing"; exit 1; }
done
