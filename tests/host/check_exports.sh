#!/usr/bin/env bash
# The shared object exports the host interface's factory and the streaming interface's C
# functions, and nothing else: every other symbol is hidden.
set -euo pipefail
exports=$(nm -D --defined-only -C "$1" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
echo "$exports"
[ -n "$exports" ] || { echo "no exported symbols"; exit 1; }
if echo "$exports" | grep -v -E '^CDbFileClassFactory::|^dbsalvage_[a-z_]+$'; then
    echo "unexpected exports above"
    exit 1
fi
# Here-strings, not pipes: with pipefail, a grep -q that stops reading early fails the echo.
grep -q '^CDbFileClassFactory::GetInstance(' <<<"$exports" || { echo "GetInstance missing"; exit 1; }
for f in open close run stop errcode errmsg get_info table_count table_at find_table \
    table_page_count set_option add_table set_callbacks version open_with image_count image_at \
    page_map page_kind_name \
    image_name state_name open_with_cipher get_cipher_info digest_name certainty_name \
    warning_count warning_at; do
    grep -qx "dbsalvage_$f" <<<"$exports" || { echo "dbsalvage_$f missing"; exit 1; }
done
