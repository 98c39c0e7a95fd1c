#!/usr/bin/env bash
# The shared object exports the factory and nothing else: every other symbol is hidden.
set -euo pipefail
exports=$(nm -D --defined-only -C "$1" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
echo "$exports"
[ -n "$exports" ] || { echo "no exported symbols"; exit 1; }
if echo "$exports" | grep -v '^CDbFileClassFactory::'; then
    echo "unexpected exports above"
    exit 1
fi
echo "$exports" | grep -q '^CDbFileClassFactory::GetInstance(' || { echo "GetInstance missing"; exit 1; }
