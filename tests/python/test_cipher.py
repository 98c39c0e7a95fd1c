"""Encrypted databases through the module: a database the sqlcipher command makes, with rows
deleted, gives with its key exactly the rows the command gives with the same key, whichever way
the key is given; a wrong or missing key raises a clear error; the key is in no message."""

import hashlib
import os
import shutil
import subprocess

import pytest

import dbsalvage
from conftest import as_jsonl, command_json, command_jsonl

PASSPHRASE = "correct horse 4711"

pytestmark = pytest.mark.skipif(shutil.which("sqlcipher") is None, reason="no sqlcipher command")


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """A message store the sqlcipher command encrypts with its own defaults, rows deleted with
    secure delete off."""
    path = tmp_path_factory.mktemp("cipher") / "chat.db"
    script = [
        f"PRAGMA key = '{PASSPHRASE}';",
        "PRAGMA secure_delete = OFF;",
        "CREATE TABLE message (id INTEGER PRIMARY KEY, sender TEXT, body TEXT, sent INTEGER);",
        "BEGIN;",
    ]
    for n in range(1, 301):
        script.append(
            f"INSERT INTO message (sender, body, sent) VALUES "
            f"('+4917{n:06d}', 'message number {n} about the meeting at {n % 24}h', {1600000000 + n});"
        )
    script += ["COMMIT;", "DELETE FROM message WHERE id % 7 = 0;", "DELETE FROM message WHERE id > 280;"]
    subprocess.run(["sqlcipher", str(path)], input="\n".join(script) + "\n", text=True, check=True,
                   capture_output=True)
    salt = path.read_bytes()[:16]
    key = hashlib.pbkdf2_hmac("sha1", PASSPHRASE.encode(), salt, 64000, 32)
    return path, key, salt


def test_rows_with_the_key_equal_the_command_s_however_the_key_is_given(store):
    path, key, salt = store
    expected = command_jsonl(path, "--key", PASSPHRASE)
    assert any(row["status"] == "deleted" for row in expected)
    for arguments in (
        {"key": PASSPHRASE},
        {"key": PASSPHRASE.encode()},
        {"raw_key": key},
        {"raw_key": key.hex()},
        {"raw_key": key + salt},
        {"key": PASSPHRASE, "cipher": dbsalvage.Cipher(compat=3, kdf_iter=64000, hmac="sha1")},
    ):
        rows = [as_jsonl(row) for row in dbsalvage.recover(path, **arguments)]
        assert rows == expected, arguments
    faithful = [as_jsonl(row) for row in dbsalvage.recover(path, mode="faithful", key=PASSPHRASE)]
    assert faithful == command_jsonl(path, "--key", PASSPHRASE, "--faithful")


def test_tables_info_and_frames_take_the_key(store):
    path, _, _ = store
    assert [t.name for t in dbsalvage.tables(path, key=PASSPHRASE)] == ["message"]
    facts = dbsalvage.info(path, key=PASSPHRASE)
    assert facts.page_size == 1024 and facts.reserved_bytes == 48
    described = command_json("info", os.fspath(path), "--key", PASSPHRASE, "--frames")[0]
    encryption = facts.encryption
    assert encryption is not None and encryption.detected and encryption.compat == 3
    assert {name: getattr(encryption, name) for name in described["encryption"]} == {
        name: tuple(value) if isinstance(value, list) else value
        for name, value in described["encryption"].items()
    }
    frames = dbsalvage.recover_frame(path, key=PASSPHRASE)
    assert len(frames["message"]) == len(list(dbsalvage.recover(path, key=PASSPHRASE)))


def test_a_plain_database_has_no_encryption(tmp_path):
    import sqlite3

    path = tmp_path / "plain.db"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE t (a)")
    db.close()
    assert dbsalvage.info(path).encryption is None


def test_a_wrong_or_missing_key_is_a_clear_error_that_holds_no_key(store):
    path, key, _ = store
    with pytest.raises(dbsalvage.WrongKeyError) as wrong:
        dbsalvage.recover(path, key="not the passphrase")
    assert "wrong key or cipher parameters" in str(wrong.value)
    with pytest.raises(dbsalvage.WrongKeyError):
        dbsalvage.info(path, raw_key=bytes(32))
    with pytest.raises(dbsalvage.NotADatabaseError) as missing:
        dbsalvage.tables(path)
    assert "encrypted" in str(missing.value)
    for arguments, error in (
        ({"key": PASSPHRASE, "raw_key": key}, ValueError),
        ({"raw_key": key[:31]}, ValueError),
        ({"raw_key": "not hex"}, ValueError),
        ({"key": ""}, ValueError),
        ({"key": 4711}, TypeError),
        ({"cipher": dbsalvage.Cipher(compat=3)}, ValueError),
        ({"key": PASSPHRASE, "cipher": dbsalvage.Cipher(compat=5)}, ValueError),
        ({"key": PASSPHRASE, "cipher": dbsalvage.Cipher(hmac="md5")}, ValueError),
        ({"key": PASSPHRASE, "cipher": dbsalvage.Cipher(kdf_iter=-1)}, ValueError),
    ):
        with pytest.raises(error) as raised:
            dbsalvage.recover(path, **arguments)
        assert PASSPHRASE not in str(raised.value) and key.hex() not in str(raised.value)
    for message in (str(wrong.value), repr(wrong.value), str(missing.value)):
        assert PASSPHRASE not in message and key.hex() not in message
