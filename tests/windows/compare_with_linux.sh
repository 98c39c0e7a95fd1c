#!/usr/bin/env bash
# The Windows command under wine gives the Linux command's output, byte for byte, on the same
# databases: plain, with a write-ahead log, with a hot rollback journal, encrypted (when the
# sqlcipher command is there to make one), and under a name that is not ASCII; in every format
# whose bytes do not depend on the run (jsonl, csv, table, the sqlite output's content, info and
# tables). The evidence is left as it was: its bytes and modification times.
#
#   compare_with_linux.sh WINDOWS_COMMAND LINUX_COMMAND SCRATCH_DIRECTORY
#
# The databases are made here by the real SQLite engine (Python's sqlite3 module) with
# secure_delete off, as apps leave them: rows deleted, a table migrated, a log not checkpointed.
set -uo pipefail
windows_command=$(readlink -f "$1")
linux_command=$(readlink -f "$2")
scratch=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=$here/scripts/wine-run

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

python3 - <<'PY' || { echo "cannot make the databases"; exit 1; }
import os, shutil, sqlite3

def fresh(name, journal="delete"):
    for suffix in ("", "-wal", "-journal", "-shm"):
        if os.path.exists(name + suffix):
            os.remove(name + suffix)
    db = sqlite3.connect(name, isolation_level=None)
    db.executescript(f"""PRAGMA page_size=4096; PRAGMA auto_vacuum=NONE;
        PRAGMA secure_delete=OFF; PRAGMA journal_mode={journal};""")
    return db

def messages(db, count):
    db.execute("CREATE TABLE message (id INTEGER PRIMARY KEY, address TEXT, text TEXT, "
               "date INTEGER, read REAL, photo BLOB)")
    db.execute("CREATE TABLE contact (name TEXT, number TEXT)")
    db.execute("BEGIN")
    for i in range(count):
        db.execute("INSERT INTO message (address, text, date, read, photo) VALUES (?,?,?,?,?)",
                   (f"+49 170 {i:07d}", f"message {i}: grüße, 東京, ok " * (1 + i % 5),
                    1700000000000 + i * 977, i / 7.0, bytes(range(i % 50))))
        db.execute("INSERT INTO contact VALUES (?, ?)", (f"person {i}", f"{i:010d}"))
    db.execute("COMMIT")

# Plain: rows deleted, a column added (ALTER TABLE), rows updated, a table dropped.
db = fresh("plain.db")
messages(db, 400)
db.execute("DELETE FROM message WHERE id % 3 = 0")
db.execute("ALTER TABLE contact ADD COLUMN email TEXT")
db.execute("UPDATE contact SET email = name || '@example.org' WHERE rowid % 4 = 0")
db.execute("DELETE FROM contact WHERE rowid % 5 = 0")
db.execute("CREATE TABLE scratch (a TEXT)")
db.execute("INSERT INTO scratch VALUES ('dropped table row')")
db.execute("DROP TABLE scratch")
db.close()

# A write-ahead log left as a running app leaves it: frames not checkpointed, the same page
# written in many frames.
db = fresh("logged.db", "wal")
db.execute("PRAGMA wal_autocheckpoint=0")
messages(db, 200)
for k in range(5):
    db.execute(f"DELETE FROM message WHERE id % 7 = {k}")
shutil.copyfile("logged.db", "logged-copy.db")
shutil.copyfile("logged.db-wal", "logged-copy.db-wal")
db.close()
for suffix in ("", "-wal"):
    os.replace("logged-copy.db" + suffix, "logged.db" + suffix)

# A hot rollback journal: a transaction that spilled pages to the database, copied before it
# ended.
db = fresh("journaled.db")
messages(db, 300)
db.execute("PRAGMA cache_size=2")
db.execute("BEGIN")
db.execute("DELETE FROM message WHERE id % 2 = 0")
db.execute("UPDATE contact SET number = 'changed'")
shutil.copyfile("journaled.db", "hot.db")
shutil.copyfile("journaled.db-journal", "hot.db-journal")
db.execute("ROLLBACK")
db.close()
os.remove("journaled.db")

# A name that is not ASCII.
shutil.copyfile("plain.db", "Nachrichten ü€ 消息.db")
PY

databases=(plain.db logged.db hot.db "Nachrichten ü€ 消息.db")
key_args=()
if [ -x /usr/bin/sqlcipher ]; then
    /usr/bin/sqlcipher -batch -bail encrypted.db >/dev/null <<'SQL' || { echo "sqlcipher failed"; exit 1; }
PRAGMA key='the examiner''s passphrase';
PRAGMA secure_delete=OFF;
CREATE TABLE message (id INTEGER PRIMARY KEY, text TEXT, date INTEGER);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO message (text, date) SELECT 'secret message ' || i, i * 1000 FROM n;
DELETE FROM message WHERE id % 4 = 0;
SQL
    databases+=(encrypted.db)
else
    echo "note: no sqlcipher command, so no encrypted database"
fi

# What the evidence is before the runs: bytes and modification time of every file.
state() { find . -maxdepth 1 -type f -printf '%P %s %T@\n' | LC_ALL=C sort; sha256sum ./*.db* | LC_ALL=C sort; }
before=$(state)

# What the two systems rightly say differently: whether reading moved the access times (Linux
# keeps them where the system allows; Windows makes no such promise to a reader), and the times
# each keeps of a file (Windows to the 100 nanoseconds, its change and access times its own).
# What is the run's own goes too: the jsonl record of the run and of its end (command line,
# times, jobs).
comparable() {
    sed -e 's/"atime_kept":[a-z]*/"atime_kept":_/' -e 's/^access times .*/access times _/' \
        -e 's/"\(modified\|status_changed\|accessed\)":"[^"]*"/"\1":_/g' \
        -e '/^{"kind":"\(run\|end\)",/d' "$1"
}

failed=0
runs=0
compare() {
    local name=$1
    shift
    runs=$((runs + 1))
    mkdir -p out/win out/lin
    "$wine_run" "$windows_command" "$@" >out/win/stdout 2>out/win/stderr
    local win_status=$?
    "$linux_command" "$@" >out/lin/stdout 2>out/lin/stderr
    local lin_status=$?
    if [ "$win_status" -ne "$lin_status" ]; then
        echo "DIFFERENT STATUS ($win_status on Windows, $lin_status on Linux): $name"
        head -5 out/win/stderr
        failed=$((failed + 1))
    elif ! cmp -s <(comparable out/win/stdout) <(comparable out/lin/stdout); then
        echo "DIFFERENT OUTPUT: $name"
        diff <(head -c 4000 out/win/stdout) <(head -c 4000 out/lin/stdout) | head -10
        failed=$((failed + 1))
    fi
    # No line end of Windows' own: jsonl has none (csv ends its records with CRLF on every
    # system, as RFC 4180 has it, and is compared above).
    if [[ "$*" == *"--format jsonl"* ]] && grep -q $'\r' out/win/stdout; then
        echo "CARRIAGE RETURN in the Windows output: $name"
        failed=$((failed + 1))
    fi
}

for db in "${databases[@]}"; do
    args=()
    [ "$db" = encrypted.db ] && args=(--key "the examiner's passphrase")
    for format in jsonl csv table; do
        compare "recover $db --format $format" recover "$db" --format "$format" --table message \
            "${args[@]}"
    done
    compare "recover $db --faithful" recover "$db" --format jsonl --faithful "${args[@]}"
    compare "recover $db --raw, every table" recover "$db" --format jsonl --raw "${args[@]}"
    compare "info $db" info "$db" --json "${args[@]}"
    compare "info $db --frames" info "$db" --frames "${args[@]}"
    compare "tables $db" tables "$db" --json "${args[@]}"
done

# The key from the environment, as a user's script passes it.
if [ -f encrypted.db ]; then
    DBSALVAGE_KEY="the examiner's passphrase" compare "recover encrypted.db, key in DBSALVAGE_KEY" \
        recover encrypted.db --format jsonl
fi

# The sqlite output: the same tables and rows (the files themselves are the engine's own), the
# record of the run aside (its command line, time and jobs are the run's own) and its evidence's
# times (each system's own).
for side in win lin; do rm -f "out/$side.db"; done
"$wine_run" "$windows_command" recover plain.db --format sqlite --output out/win.db 2>/dev/null
"$linux_command" recover plain.db --format sqlite --output out/lin.db 2>/dev/null
runs=$((runs + 1))
dump() {
    python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for line in db.iterdump():
    if not line.startswith(("INSERT INTO \"_dbsalvage_run\"", "INSERT INTO \"_dbsalvage_evidence\"")):
        print(line)
for row in db.execute("SELECT file, role, path, read, size, sha256, changed_while_read, problem "
                      "FROM _dbsalvage_evidence ORDER BY file, role"):
    print(row)' "$1"
}
if [ "$(dump out/win.db)" != "$(dump out/lin.db)" ] || [ -z "$(dump out/lin.db)" ]; then
    echo "DIFFERENT OUTPUT: recover plain.db --format sqlite"
    failed=$((failed + 1))
fi

after=$(state)
runs=$((runs + 1))
if [ "$before" != "$after" ]; then
    echo "THE EVIDENCE CHANGED:"
    diff <(echo "$before") <(echo "$after")
    failed=$((failed + 1))
fi

echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
