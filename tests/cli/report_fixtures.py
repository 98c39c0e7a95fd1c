"""The databases and values the html report's browser test reads (report_browser_test.py), made
at test time by the SQLite engine (Python's sqlite3 module, secure delete off), and the server
that answers, and remembers, every request a value might make the browser send."""
import hashlib
import http.server
import os
import shutil
import sqlite3
import subprocess

class Requests(http.server.BaseHTTPRequestHandler):
    """Answers and remembers every request: a value that made the browser fetch shows here."""
    seen = []

    def do_GET(self):
        Requests.seen.append(self.path)
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.end_headers()
        self.wfile.write(b'x')

    do_POST = do_GET

    def log_message(self, *args):
        pass


def new_database(path, page_size=1024, wal=False):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute('PRAGMA page_size=%d' % page_size)
    db.execute('PRAGMA auto_vacuum=NONE')
    db.execute('PRAGMA secure_delete=OFF')
    db.execute('PRAGMA journal_mode=%s' % ('WAL' if wal else 'DELETE'))
    if wal:
        db.execute('PRAGMA wal_autocheckpoint=0')
    return db


def make_phone(path):
    """A message store: 400 messages, some deleted singly, a run in bulk, a long one."""
    db = new_database(path)
    db.execute('CREATE TABLE message (id INTEGER PRIMARY KEY, address TEXT, body TEXT, '
               'date INTEGER, attachment BLOB)')
    db.execute('CREATE INDEX message_address ON message (address)')
    db.execute('BEGIN')
    for i in range(1, 401):
        body = 'message tok%dx about %s' % (i, 'the weather ' * (i % 5))
        if i % 25 == 0:
            body += 'and so on, ' * 40  # longer than the report shows unfolded
        if i == 77:
            body = 'long ' * 1200 + 'tok77x'  # overflows onto further pages
        db.execute('INSERT INTO message VALUES (?, ?, ?, ?, ?)',
                   (i, '+1555%04d' % i, body, 1700000000 + i, bytes([i % 256]) * (i % 9)))
    db.execute('COMMIT')
    db.execute('CREATE TABLE drafts (id INTEGER PRIMARY KEY, body TEXT)')
    db.execute('BEGIN')
    for i in range(1, 40):
        db.execute('INSERT INTO drafts VALUES (?, ?)', (i, 'draft number %d of many' % i))
    db.execute('COMMIT')
    for i in (10, 55, 77, 123, 150, 333):
        db.execute('DELETE FROM message WHERE id = ?', (i,))
    db.execute('DELETE FROM message WHERE id BETWEEN 200 AND 260')
    db.execute('DROP TABLE drafts')
    db.close()


def make_calls(work, path):
    """A call history in WAL mode: deletes and inserts after the last checkpoint stay in the
    log. The files are copied while the connection is open, as from a phone seized with the
    app running."""
    live = os.path.join(work, 'live-calls.db')
    db = new_database(live, 4096, wal=True)
    db.execute('CREATE TABLE call (id INTEGER PRIMARY KEY, number TEXT, duration INTEGER)')
    db.execute('BEGIN')
    for i in range(1, 301):
        db.execute('INSERT INTO call VALUES (?, ?, ?)', (i, '+4420%07d' % i, i * 7))
    db.execute('COMMIT')
    db.execute('PRAGMA wal_checkpoint(TRUNCATE)')
    db.execute('DELETE FROM call WHERE id % 10 = 3')
    db.execute('INSERT INTO call VALUES (1000, ?, 5)', ('+44209999999',))
    shutil.copyfile(live, path)
    shutil.copyfile(live + '-wal', path + '-wal')
    db.close()


def make_notes(work, path):
    """Notes left in the middle of a transaction with a hot journal: rows deleted and committed
    before it stand in the pages as they were, which the journal keeps."""
    live = os.path.join(work, 'live-notes.db')
    db = new_database(live)
    db.execute('CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)')
    db.execute('BEGIN')
    for i in range(1, 201):
        db.execute('INSERT INTO notes VALUES (?, ?)', (i, 'note number %d written before' % i))
    db.execute('COMMIT')
    db.execute('DELETE FROM notes WHERE id % 7 = 3')
    db.execute('PRAGMA cache_size=2')  # the transaction spills: the journal is synced, in use
    db.execute('BEGIN')
    db.execute("UPDATE notes SET body = body || ' and changed since'")
    shutil.copyfile(live, path)
    shutil.copyfile(live + '-journal', path + '-journal')
    db.execute('ROLLBACK')
    db.close()


def hostile_values(url):
    return [
        '<img src=x onerror=alert(1)>',
        '</script><script>window.__pwned=1;alert(2)</script>',
        '<script>window.__pwned=2</script>',
        '<svg onload="window.__pwned=3">',
        '"><img src="%s/attribute" onerror="window.__pwned=4">' % url,
        "'><iframe src='%s/iframe'></iframe>" % url,
        '<link rel="stylesheet" href="%s/style.css">' % url,
        '<style>@import "%s/import.css"; body{background:url(%s/bg.png)}</style>' % (url, url),
        '<!--<script>window.__pwned=5</script>-->',
        '<base href="%s/base/"><a href="x">x</a>' % url,
        '<meta http-equiv="refresh" content="0;url=%s/refresh">' % url,
        'javascript:window.__pwned=6',
        '${window.__pwned=8}{{constructor.constructor("window.__pwned=9")()}}',
        '&lt;b&gt; stays &amp;lt; as written &#x3c;',
        'x' * 300 + '<img src="%s/folded" onerror="window.__pwned=10">' % url,
    ]


HOSTILE_NAME = '<img src=x onerror=alert(3)>.db'
HOSTILE_TABLE = '<script>alert(4)</script>'
HOSTILE_COLUMN = '<img src=x onerror=alert(5)>'


def make_hostile(path, values):
    db = new_database(path, 4096)  # every row on the one leaf: each leaves a freeblock
    db.execute('CREATE TABLE "%s" (id INTEGER PRIMARY KEY, "%s" TEXT, note TEXT, raw BLOB)'
               % (HOSTILE_TABLE, HOSTILE_COLUMN))
    db.execute('CREATE TABLE keep (id INTEGER PRIMARY KEY, v TEXT)')
    db.execute('BEGIN')
    for i, value in enumerate(values, 1):
        db.execute('INSERT INTO "%s" VALUES (?, ?, ?, ?)' % HOSTILE_TABLE,
                   (i, value, 'note \u2028line separator %d' % i, value.encode()))
        db.execute('INSERT INTO keep VALUES (?, ?)', (i, 'live %d' % i))
    db.execute('COMMIT')
    for i in range(1, len(values) + 1):
        db.execute('DELETE FROM "%s" WHERE id = ?' % HOSTILE_TABLE, (i,))
    db.close()


def make_big(path):
    """More than 100,000 pages of 512 bytes, one row to a page, every thousandth deleted."""
    db = new_database(path, 512)
    db.execute('CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)')
    db.execute('BEGIN')
    db.executemany('INSERT INTO t VALUES (?, ?)', ((i, bytes(300)) for i in range(1, 100001)))
    db.execute('COMMIT')
    db.execute('DELETE FROM t WHERE id % 1000 = 7')
    db.close()


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if done.returncode != 0:
        raise AssertionError('%s exited %d: %s' % (args, done.returncode, done.stderr.decode()))
    return done


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()
