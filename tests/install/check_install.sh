#!/usr/bin/env bash
# `cmake --install` puts the command, the shared library, the headers and a pkg-config file in
# place, and another program builds against them: a C program of the streaming interface,
# compiled with the flags pkg-config gives, runs and recovers a deleted row.
set -euo pipefail
build=$1
# Flags the library was built with that a program of it needs too (the sanitizers' runtimes).
read -r -a extra <<<"${2:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(find "$work/prefix" -name dbsalvage.pc -printf '%h\n' | head -1)
[ -n "$libdir" ] || { echo "no dbsalvage.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$libdir
"$work/prefix/bin/dbsalvage" --version

cat >"$work/host.c" <<'C'
#include <stdio.h>
#include <dbsalvage_stream.h>

static int on_row(void* context, const dbsalvage_row* row) {
    ++*(int*)context;
    printf("%s %s page %lld\n", row->table->name, dbsalvage_region_name(row->region),
           (long long)row->page);
    return 0;
}

int main(int argc, char** argv) {
    dbsalvage* db = dbsalvage_open(argc > 1 ? argv[1] : "");
    if (dbsalvage_errcode(db) != DBSALVAGE_OK) {
        fprintf(stderr, "%s\n", dbsalvage_errmsg(db));
        return 1;
    }
    int rows = 0;
    dbsalvage_callbacks callbacks = {0};
    callbacks.row = on_row;
    dbsalvage_set_callbacks(db, &callbacks, &rows);
    const int rc = dbsalvage_run(db);
    dbsalvage_close(db);
    return rc == DBSALVAGE_OK && rows > 0 ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "${extra[@]}" "$work/host.c" -o "$work/host" \
    $(pkg-config --cflags --libs dbsalvage) \
    -Wl,-rpath,"$libdir/.."
python3 - "$work/t.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""PRAGMA secure_delete=OFF;
CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b TEXT);
INSERT INTO t VALUES (1, 'kept', 'row'), (2, 'deleted', 'row'), (3, 'kept', 'too');
DELETE FROM t WHERE id = 2;""")
db.close()
PY
"$work/host" "$work/t.db"
