/* The streaming recovery interface: the scan of the host interface, handing each recovered row
 * to a callback as it is found, with where it stood in the file and how it was decoded.
 *
 * A plain C interface (opaque handle, fixed-width integers, pointer and length pairs), so that
 * any compiler or language can call it. The life of a handle:
 *
 *     dbsalvage* db = dbsalvage_open("/evidence/sms.db");
 *     if (dbsalvage_errcode(db) != DBSALVAGE_OK) { ... dbsalvage_errmsg(db) ... }
 *     dbsalvage_add_table(db, "message");          // none added: every table of the schema
 *     dbsalvage_callbacks callbacks = {0};
 *     callbacks.row = on_row;                       // each row, as it is found
 *     dbsalvage_set_callbacks(db, &callbacks, context);
 *     dbsalvage_run(db);
 *     dbsalvage_close(db);
 *
 * For the same database, tables and options, the rows delivered are exactly those the host
 * interface returns, in the same order. Every pointer handed to a callback is valid during that
 * call only; tables and the database facts stay valid until dbsalvage_close. The evidence is
 * only ever read: the database is opened read-only and immutable, and nothing is written
 * beside it.
 *
 * A handle is used from one thread at a time, except dbsalvage_stop, which any thread may call
 * at any moment (it only sets a flag). Separate handles share nothing and may run at once.
 */
#ifndef DBSALVAGE_STREAM_H
#define DBSALVAGE_STREAM_H

#include <stdint.h>

#include "DbSalvageExport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dbsalvage dbsalvage;

/* Result codes. */
enum {
    DBSALVAGE_OK = 0,
    DBSALVAGE_CANTOPEN = 1,    /* the file is missing, unreadable or a directory */
    DBSALVAGE_NOTADB = 2,      /* the file does not begin with a SQLite 3 header */
    DBSALVAGE_NOTFOUND = 3,    /* no table of that name in the schema */
    DBSALVAGE_MISUSE = 4,      /* a call out of order, a null or out-of-range argument */
    DBSALVAGE_NOMEM = 5,       /* an allocation failed */
    DBSALVAGE_INTERRUPTED = 6, /* the scan was stopped before its end */
    DBSALVAGE_ERROR = 7,       /* any other failure */
    DBSALVAGE_WRONGKEY = 8     /* an encrypted database that the key and cipher parameters
                                  given do not decrypt */
};

/* Where a row stood. */
enum {
    DBSALVAGE_REGION_FREEBLOCK = 1, /* a freeblock of a leaf page of the table's b-tree */
    DBSALVAGE_REGION_GAP = 2,       /* the unallocated gap of a leaf page of the table's b-tree */
    DBSALVAGE_REGION_INTERIOR = 3,  /* an interior page of the table's b-tree */
    DBSALVAGE_REGION_FREELIST = 4,  /* a page on the database freelist */
    DBSALVAGE_REGION_ORPHAN = 5,    /* a page nothing in the live file points to any more */
    DBSALVAGE_REGION_CELL = 6       /* a cell of a page image (a log frame, a journal record, a
                                       database page the log has replaced) that is not the live
                                       one */
};

/* Where a row's rowid came from. */
enum {
    DBSALVAGE_ROWID_NONE = 0,     /* not established: rowid is 0 */
    DBSALVAGE_ROWID_DECODED = 1,  /* read where the cell's rowid varint stands (an index entry:
                                     the rowid its record ends with) */
    DBSALVAGE_ROWID_ESTIMATED = 2 /* one more than the key of a live cell near the record */
};

/* How much of the record header was read. */
enum {
    DBSALVAGE_HEADER_INTACT = 1,     /* the header-length varint and every serial type */
    DBSALVAGE_HEADER_REBUILT = 2,    /* the cell's first bytes were overwritten by a freeblock
                                        header; its first serial type or its key was rebuilt */
    DBSALVAGE_HEADER_TYPES_ONLY = 3, /* matched from its serial types alone */
    DBSALVAGE_HEADER_NONE = 4        /* no record header: a text cut from a serialised string */
};

/* Why a row was given to its table. */
enum {
    DBSALVAGE_TABLE_BY_BTREE = 1,     /* it stood in a page of the table's own b-tree */
    DBSALVAGE_TABLE_BY_FIT = 2,       /* it stood on a shared page and fits the table's columns */
    DBSALVAGE_TABLE_BY_ROOT_PAGE = 3, /* it stood on a freed page of the b-tree whose root page a
                                         recovered schema row names */
    DBSALVAGE_TABLE_NONE = 4,         /* it fits no table: delivered as "unattributed" */
    DBSALVAGE_TABLE_BY_PAGE = 5       /* it stood on a freed page that its page's evidence gives
                                         to the table: the rowids of the page's cells are holes
                                         among that table's live rowids alone, or a page of the
                                         table's old tree names the page as its child */
};

/* How sure a recovery is that a row is a row of its table as the file held it (see
   dbsalvage_row.certainty and .reasons). Nothing is left out for being unsure: a reader chooses
   what it shows. */
enum {
    DBSALVAGE_CERTAINTY_CERTAIN = 1,  /* header intact, in its table's own b-tree, every value
                                         whole, its text well-formed and free of control
                                         characters, every value like its column's live ones */
    DBSALVAGE_CERTAINTY_PROBABLE = 2, /* a row of its table by the evidence, with something worked
                                         out (a rebuilt header, a table given by fit, by a
                                         dropped table's root page or by its page's evidence, a
                                         cut value) or unusual (control characters, a value
                                         unlike its column's live ones, in a row whose header
                                         and place are known) */
    DBSALVAGE_CERTAINTY_POSSIBLE = 3  /* the checks doubt it: it fits no table, or what it holds
                                         is unusual and its header or table was worked out, or
                                         it stood on a page of random bytes or schema SQL, or a
                                         rebuilt header gave a length its freed space does not
                                         bear out */
};

/* dbsalvage_row.flags (the extended recovery) */
enum {
    DBSALVAGE_ROW_DROPPED = 1,       /* its table was dropped: known only from a deleted schema
                                        row */
    DBSALVAGE_ROW_OLDER_VERSION = 2, /* an older version of the live row live_rowid names: it
                                        has that row's rowid, or (its own rowid not read or not
                                        live) that row's PRIMARY KEY or UNIQUE values, with other
                                        values (a row of a WITHOUT ROWID table: the live row of
                                        its PRIMARY KEY, live_rowid 0) */
    DBSALVAGE_ROW_LIVE_COPY = 4,     /* it equals the live row live_rowid names (delivered only
                                        with DBSALVAGE_OPTION_LIVE_COPIES) */
    DBSALVAGE_ROW_PARTIAL = 8,       /* a value is cut where its overflow chain broke */
    DBSALVAGE_ROW_CHECKED = 16,      /* it was compared with the live rows (the extended
                                        recovery): without LIVE_COPY or OLDER_VERSION it is no
                                        live row's */
    DBSALVAGE_ROW_SAME_AS_LIVE = 32, /* a deleted row whose values the live row same_as_live
                                        names holds under another rowid (a table emptied and
                                        filled again with the same content) */
    DBSALVAGE_ROW_INDEXED = 64,      /* a deleted row some of whose index entries were recovered
                                        too: the rows with its rowid of the indexes whose
                                        index_of is its table */
    DBSALVAGE_ROW_ENTRY_OF_ROW = 128 /* a deleted index entry whose table row was recovered too:
                                        the row of index_of with the entry's rowid (without it,
                                        the entry is what remains of its row) */
};

/* dbsalvage_value.flags */
enum {
    DBSALVAGE_VALUE_REBUILT = 1, /* serial_type was not read but rebuilt: from the live cells of
                                    the table, or assumed for the rowid alias column */
    DBSALVAGE_VALUE_LOST = 2,    /* the header names value bytes that could not be recovered
                                    (they lay past the region or the page); data is null */
    DBSALVAGE_VALUE_PARTIAL = 4  /* the value is cut where its overflow chain broke: length is
                                    less than its serial type names */
};

/* dbsalvage_table.flags */
enum {
    DBSALVAGE_TABLE_VIRTUAL = 1,         /* a virtual table: no b-tree of its own */
    DBSALVAGE_TABLE_WITHOUT_ROWID = 2,   /* its rows live in an index b-tree */
    DBSALVAGE_TABLE_DROPPED = 4,         /* known only from a deleted schema row */
    DBSALVAGE_TABLE_UNATTRIBUTED = 8,    /* "unattributed": the records that fit no table */
    DBSALVAGE_TABLE_LIVE_VIEW_ONLY = 16, /* in the live view's schema (the log, a journal rolled
                                            back) but not in the database file's */
    DBSALVAGE_TABLE_INDEX = 32           /* an index: its rows are deleted index entries (the
                                            extended recovery), its columns the indexed ones
                                            (an expression by its text) and then "rowid", or
                                            the primary key of the WITHOUT ROWID table
                                            index_of names */
};

/* Options of dbsalvage_set_option. */
enum {
    DBSALVAGE_OPTION_RESTRICTED = 1,  /* 1: the host's restricted scan; default 0 */
    DBSALVAGE_OPTION_FREELIST = 2,    /* 0: leave the freelist out; default 1 */
    DBSALVAGE_OPTION_EXTENDED = 3,    /* 1: the extended recovery; default 0, the host's rows */
    DBSALVAGE_OPTION_LIVE_COPIES = 4, /* 1: the extended recovery also delivers records equal to
                                          a live row, flagged DBSALVAGE_ROW_LIVE_COPY; default 0 */
    DBSALVAGE_OPTION_THREADS = 5,     /* threads the extended recovery searches page images with,
                                          1 to 64; default 1. The rows and their order are the
                                          same whatever the number; callbacks still come from the
                                          thread that called dbsalvage_run */
    DBSALVAGE_OPTION_CERTAINTY = 6    /* the extended recovery delivers the rows at this
                                          DBSALVAGE_CERTAINTY_* or surer, and a table only for
                                          rows it delivers (a dropped table always); default
                                          DBSALVAGE_CERTAINTY_POSSIBLE, every row. The rows left
                                          out are counted (dbsalvage_progress.rows_held_back).
                                          The host's scan delivers every row whatever it says */
};

/* A place in the file that held a record. */
typedef struct dbsalvage_place {
    int32_t region;      /* DBSALVAGE_REGION_* */
    int32_t image;       /* DBSALVAGE_IMAGE_*: the file the page image stood in */
    int64_t page;        /* the page number of the database the image is of */
    int64_t offset;      /* byte offset in that file (database, log or journal) */
    int64_t frame;       /* log frame or journal record number from 1; 0 in the database */
    int32_t state;       /* DBSALVAGE_STATE_* of that frame or record */
    int32_t transaction; /* a committed frame's transaction, from 1 in log order; else 0 */
} dbsalvage_place;

/* The files a page image can stand in. */
enum {
    DBSALVAGE_IMAGE_MAIN = 0,   /* the database file */
    DBSALVAGE_IMAGE_WAL = 1,    /* a frame of the write-ahead log */
    DBSALVAGE_IMAGE_JOURNAL = 2 /* a page record of the rollback journal */
};

/* The state of a log frame or journal record. */
enum {
    DBSALVAGE_STATE_NONE = 0,        /* a page of the database file */
    DBSALVAGE_STATE_COMMITTED = 1,   /* a valid frame of a committed transaction */
    DBSALVAGE_STATE_UNCOMMITTED = 2, /* a valid frame after the last commit frame */
    DBSALVAGE_STATE_STALE = 3,       /* other salts: left from before the log was restarted */
    DBSALVAGE_STATE_INVALID = 4,     /* the log's salts, but past the first broken checksum */
    DBSALVAGE_STATE_JOURNALED = 5    /* a journal record whose checksum holds: the page as it
                                        stood before the transaction the journal was kept for */
};

/* One frame of the write-ahead log or record of the rollback journal. */
typedef struct dbsalvage_image {
    int32_t image;       /* DBSALVAGE_IMAGE_WAL or DBSALVAGE_IMAGE_JOURNAL */
    int32_t state;       /* DBSALVAGE_STATE_* */
    int64_t number;      /* frame or record number from 1 */
    int64_t page;        /* the database page it is an image of */
    int64_t offset;      /* byte offset of the page image in its file */
    int32_t transaction; /* of a committed frame, from 1 */
    int32_t commit;      /* 1 for a commit frame */
    int64_t db_size;     /* database size in pages a commit frame records; else 0 */
} dbsalvage_image;

/* One value of a row. */
typedef struct dbsalvage_value {
    const unsigned char* data; /* the value's bytes as they stood in the page (integers and
                                  floats big-endian, text in the database's encoding); null
                                  when there are none */
    uint32_t length;           /* number of bytes at data */
    uint32_t flags;            /* DBSALVAGE_VALUE_* */
    int64_t serial_type;       /* SQLite serial type as decoded, or -1 when unknown */
} dbsalvage_value;

/* A column as the SQLite engine reads the table's declaration. */
typedef struct dbsalvage_column {
    const char* name;
    const char* declared_type; /* as written, possibly empty */
    int32_t primary_key;       /* position in the primary key from 1, or 0 */
} dbsalvage_column;

/* A table of the schema. */
typedef struct dbsalvage_table {
    const char* name;
    const char* sql;   /* its CREATE TABLE statement */
    int64_t root_page; /* 0 for a virtual table */
    uint32_t flags;    /* DBSALVAGE_TABLE_* */
    uint32_t column_count;
    /* As the engine declares them, in the order a row's record holds them (a VIRTUAL
       generated column, which no record holds, is left out); empty when it cannot tell. */
    const dbsalvage_column* columns;
    /* The column model the scan decodes with: one name and normalised type ("INT", "NULL",
       "TEXT", "BLOB") per value position of a recovered row. A position that is one of the
       engine's columns has the column's name as the engine gives it. */
    uint32_t field_count;
    const char* const* field_names;
    const char* const* field_types;
    const char* parser;           /* "generic", "message" or the application profile's name */
    const char* freeblock_parser; /* class names of the two page parsers that scan it */
    const char* freelist_parser;
    /* For each of columns: the affinity SQLite gives its declared type ("INTEGER", "TEXT",
       "BLOB", "REAL", "NUMERIC"), by which the extended recovery reads the column's values. */
    const char* const* column_affinities;
    const char* index_of; /* with DBSALVAGE_TABLE_INDEX, the table the index is of; else null */
} dbsalvage_table;

/* Another reading of a row's bytes (dbsalvage_row.readings): its values, as dbsalvage_row.values
   gives them. */
typedef struct dbsalvage_reading {
    uint32_t value_count;
    const dbsalvage_value* values;
} dbsalvage_reading;

/* One recovered row. */
typedef struct dbsalvage_row {
    const dbsalvage_table* table;
    const char* parser;   /* the parser that found it, as dbsalvage_table.parser */
    int64_t rowid;        /* 0 when rowid_status is DBSALVAGE_ROWID_NONE */
    int32_t rowid_status; /* DBSALVAGE_ROWID_* */
    int32_t region;       /* DBSALVAGE_REGION_* */
    int32_t header;       /* DBSALVAGE_HEADER_* */
    int32_t attribution;  /* DBSALVAGE_TABLE_BY_* */
    int64_t page;         /* page number, from 1 */
    int64_t offset;       /* byte offset in the file where its decoded bytes begin */
    uint32_t value_count; /* at most field_count; fewer when the record stops early (an
                             unattributed row: as many as its record holds) */
    const dbsalvage_value* values;
    uint32_t flags;       /* DBSALVAGE_ROW_* */
    uint32_t place_count; /* every place that held this record, the first being region, page
                             and offset above; 1 in the host's scan */
    const dbsalvage_place* places;
    int32_t certainty;      /* DBSALVAGE_CERTAINTY_*, 0 where the row is not rated */
    const char* reasons;    /* why it is not certain: words separated by ',' ("header-rebuilt",
                             "header-types-only", "header-none", "attribution-fit",
                             "attribution-root-page", "unattributed", "unverified" (its lengths
                             were not checked against each other: the host's scan), "partial",
                             "lost-values", "control-characters", "malformed-text",
                             "attribution-page", "implausible-value", "schema-text",
                             "noise-page", "weak-values", "rebuilt-length",
                             "overflow-reused", "overlapped", "ambiguous-reading" (its bytes
                             read other ways its table's live values make as plausible, or the
                             reading shown is unlike them)); "" when certain */
    const char* candidates; /* an unattributed row of the extended recovery that fits several
                               tables and that no evidence gives to one: their names, separated
                               by ',' (a name holding ',' or '"' quoted as SQL quotes it); ""
                               otherwise, and always in the host's scan */
    /* The extended recovery: the other readings of the row's bytes as a row of its table, most
       plausible first, where the bytes allow several (a freed cell whose first serial type was
       lost with the bytes a freeblock header overwrote, its size then told by nothing in the
       cell). `values` is the reading the table's live values make most plausible. None in the
       host's scan. */
    uint32_t reading_count;
    const dbsalvage_reading* readings;
    /* Set only by the extended recovery; 0 where its flag is not set (a rowid may be 0 or
       negative: the flags say whether each is set). */
    int64_t live_rowid;   /* with DBSALVAGE_ROW_OLDER_VERSION, the rowid of the live row it is an
                             older version of; with DBSALVAGE_ROW_LIVE_COPY, of the live row it
                             equals */
    int64_t same_as_live; /* with DBSALVAGE_ROW_SAME_AS_LIVE, the rowid of the live row that
                             holds its values */
} dbsalvage_row;

/* How far a run has got. */
typedef struct dbsalvage_progress {
    const dbsalvage_table* table; /* the table being scanned */
    uint32_t table_index;         /* from 0, in the order the tables are scanned */
    uint32_t table_count;
    uint64_t pages_visited;  /* pages of this table's scan searched so far */
    uint64_t pages_total;    /* pages this table's scan visits (its b-tree and freelist) */
    uint64_t rows;           /* rows delivered in this run so far */
    uint64_t rows_held_back; /* rows found that DBSALVAGE_OPTION_CERTAINTY leaves out; known
                                when the extended recovery begins to deliver, 0 before */
    uint64_t rows_found;     /* rows found so far, as the search finds them: in the extended
                                recovery the records its search kept, before they are merged
                                (one found in several places counts for each) and compared
                                with the live rows; in the host's scan the rows delivered */
} dbsalvage_progress;

/* Callbacks of a run; any may be null. A non-zero answer stops the run: no row is delivered
   after it, and dbsalvage_run answers DBSALVAGE_INTERRUPTED. */
typedef struct dbsalvage_callbacks {
    int (*table_begin)(void* context, const dbsalvage_table* table);
    int (*row)(void* context, const dbsalvage_row* row);
    int (*table_end)(void* context, const dbsalvage_table* table, uint64_t rows);
    int (*progress)(void* context, const dbsalvage_progress* progress);
} dbsalvage_callbacks;

/* Facts of the database file, from its header and the files beside it. */
typedef struct dbsalvage_info {
    const char* path;
    int64_t file_size;
    uint32_t page_size;           /* from the header; when it gives none SQLite writes, the
                                     size the file's b-tree pages show, or 0 (a warning says
                                     which) */
    int32_t text_encoding;        /* 1 UTF-8, 2 UTF-16le, 3 UTF-16be, 0 not stated */
    int64_t page_count;           /* from the header when it is valid, else from the size;
                                     never more than the whole pages the file holds */
    int64_t header_page_count;    /* as stored at offset 28 */
    int64_t freelist_first_trunk; /* 0 when the freelist is empty */
    int64_t freelist_trunk_count; /* trunk pages found by walking the chain */
    int64_t freelist_page_count;  /* as stored at offset 36 */
    int32_t write_version;        /* 1 rollback journal, 2 write-ahead log */
    int32_t read_version;
    const char* journal_mode; /* "wal" or "rollback" (from the two versions) */
    int32_t reserved_bytes;   /* per page, offset 20 */
    int32_t schema_format;
    int64_t user_version;
    int64_t application_id;
    int64_t sqlite_version; /* of the library that last wrote it, offset 96 */
    int32_t has_wal;        /* a "-wal" file stands beside the database */
    int32_t has_journal;    /* a "-journal" file stands beside it */
    int64_t wal_size;       /* -1 when absent */
    int64_t journal_size;
    /* The write-ahead log read (beside the database, or the one named at open). */
    const char* wal_path;   /* null when none was read */
    const char* wal_status; /* "none", "valid", or why its header was refused */
    uint32_t wal_page_size;
    uint32_t wal_checkpoint; /* the checkpoint sequence number of its header */
    int64_t wal_frames;      /* whole frames in the file */
    int64_t wal_committed;
    int64_t wal_uncommitted;
    int64_t wal_stale;
    int64_t wal_invalid;
    int64_t wal_transactions; /* commit frames among the valid ones */
    /* The rollback journal read. */
    const char* journal_path;
    const char* journal_status;    /* "none", "valid", or why its header was refused */
    int64_t journal_records;       /* records whose checksum holds */
    int64_t journal_stated;        /* the record count its header states (-1: to the end) */
    int64_t journal_initial_pages; /* the database size before the transaction */
    const char* journal_super;     /* the super-journal name it names, or "" */
    int32_t journal_hot;           /* the engine rolled it back into the live view */
    /* The live view of the database with its log and journal, which gives the schema and the
       live rows: "none" (neither was read: the database file alone), "made", or why the engine
       could not make it (the database file alone is then the live view). */
    const char* live_view;
    /* 1: the evidence files (the database, its log and journal) are read without moving their
       access times; 0: the system refused that (the files are another user's, and the process
       may not act as their owner), so reading them moves their access times. */
    int32_t atime_kept;
    /* The database header's auto-vacuum mode (offsets 52 and 64): 0 none, 1 full, 2
       incremental. An auto-vacuumed database moves pages when rows are deleted, and gives back
       freed pages at each commit (full) or when asked (incremental): less of what was deleted
       stays in it. */
    int32_t auto_vacuum;
} dbsalvage_info;

/* Digests of the cipher settings (dbsalvage_cipher.hmac and .kdf). */
enum {
    DBSALVAGE_DIGEST_DEFAULT = 0, /* the version's own */
    DBSALVAGE_DIGEST_NONE = 1,    /* no HMAC (not for the key derivation) */
    DBSALVAGE_DIGEST_SHA1 = 2,
    DBSALVAGE_DIGEST_SHA256 = 3,
    DBSALVAGE_DIGEST_SHA512 = 4
};

/* The key of an encrypted database (SQLCipher's format, versions 1 to 4) and the parameters to
   decrypt it with. Zero in any setting means the version's own. The library copies the key at
   open and wipes its copies once the file is open; it never shows or stores the key. */
typedef struct dbsalvage_cipher {
    const unsigned char* key; /* the passphrase's bytes, or with raw_key the 32-byte key */
    uint32_t key_length;
    int32_t raw_key;           /* 1: key is the encryption key itself, not a passphrase */
    const unsigned char* salt; /* 16 bytes, or null: the file's first 16 bytes */
    int32_t compat;            /* version 1 to 4, or 0: each version's defaults in turn */
    int32_t kdf_iter;          /* iterations of the key derivation */
    int32_t page_size;         /* the page size the file was encrypted with */
    int32_t hmac;              /* DBSALVAGE_DIGEST_* of the page HMAC, NONE for none */
    int32_t kdf;               /* DBSALVAGE_DIGEST_* of the key derivation (PBKDF2-HMAC) */
    int32_t plaintext_header;  /* bytes at the start of page 1 kept unencrypted (the salt must
                                  then be given) */
    int32_t ignore_hmac;       /* 1: decrypt pages whose HMAC fails instead of skipping them */
} dbsalvage_cipher;

/* How an encrypted database was read. */
typedef struct dbsalvage_cipher_info {
    int32_t encrypted; /* 1: decrypted with the key given; 0: a plain database (a key given
                          for it is not used) */
    int32_t compat;    /* the version whose defaults the parameters began from, 1-4 */
    int32_t detected;  /* 1: the version was found by trying each one's defaults */
    int32_t raw_key;   /* 1: a raw key, no key derivation */
    int32_t kdf_iter;  /* the parameters that decrypted it */
    uint32_t page_size;
    int32_t hmac; /* DBSALVAGE_DIGEST_* */
    int32_t kdf;  /* DBSALVAGE_DIGEST_* */
    uint32_t plaintext_header;
    uint32_t reserved_bytes; /* per page: the IV and the HMAC */
    int32_t ignore_hmac;     /* pages whose HMAC failed were decrypted all the same */
    /* The pages of the database, the frames of the log and the records of the journal whose
       HMAC did not verify, in file order: skipped (nothing is read from them) unless
       ignore_hmac. */
    uint32_t hmac_failed_page_count;
    const int64_t* hmac_failed_pages;
    uint32_t hmac_failed_frame_count;
    const int64_t* hmac_failed_frames;
    uint32_t hmac_failed_record_count;
    const int64_t* hmac_failed_records;
} dbsalvage_cipher_info;

/* The library's version, "major.minor.patch". */
DBSALVAGE_API const char* dbsalvage_version(void);

/* Opens the database at `path` (bytes as the file system names it): checks its header and reads
   its schema. Null only when no memory could be had; otherwise check dbsalvage_errcode. */
DBSALVAGE_API dbsalvage* dbsalvage_open(const char* path);
/* As dbsalvage_open, reading the write-ahead log at `wal_path` and the rollback journal at
   `journal_path` with the database: null for the file beside it ("-wal", "-journal"), "" for
   none. The evidence is only read: the live view (what the engine shows with the log or after
   rolling the journal back) comes from private copies in a temporary directory. */
DBSALVAGE_API dbsalvage* dbsalvage_open_with(const char* path, const char* wal_path,
                                             const char* journal_path);
/* As dbsalvage_open_with, for an encrypted database: decrypts it with the key and parameters
   of `cipher` (null: as dbsalvage_open_with). Every reader, the engine included, then reads a
   plaintext copy made in a private temporary directory (removed at dbsalvage_close); facts,
   rows and their offsets are those of the evidence. DBSALVAGE_WRONGKEY when the key or the
   parameters do not decrypt page 1. A plain database is read as it stands. */
DBSALVAGE_API dbsalvage* dbsalvage_open_with_cipher(const char* path, const char* wal_path,
                                                    const char* journal_path,
                                                    const dbsalvage_cipher* cipher);
/* How the database was decrypted; null when it could not be opened. */
DBSALVAGE_API const dbsalvage_cipher_info* dbsalvage_get_cipher_info(const dbsalvage* db);
/* "none", "sha1", "sha256", "sha512" for a DBSALVAGE_DIGEST_*; "" otherwise. */
DBSALVAGE_API const char* dbsalvage_digest_name(int digest);
/* Frees the handle and everything it handed out. */
DBSALVAGE_API void dbsalvage_close(dbsalvage* db);

/* The outcome of the last call that can fail, and a message naming the reason. */
DBSALVAGE_API int dbsalvage_errcode(const dbsalvage* db);
DBSALVAGE_API const char* dbsalvage_errmsg(const dbsalvage* db);

/* What the library could not do with a database it opened, kept on the handle: one sentence per
   warning, saying what could not be read or made and why, without the database's path (the
   caller names it). The handle's calls still succeed; the results hold what could be had. They
   are, among others: a schema the engine cannot read whole (the tables past the damaged row are
   still read and recovered), a page size or page count the header gives that the file does not
   bear out (the file's own pages are read), a live view that could not be made (the database
   file alone then gives the schema and the live rows), and a faithful scan that reads nothing
   where the host interface reads nothing. dbsalvage_open and dbsalvage_run add to the list;
   nothing removes from it. */
DBSALVAGE_API uint32_t dbsalvage_warning_count(const dbsalvage* db);
/* Warning `index` (from 0, in the order they were met), valid until dbsalvage_close; null past
   the last. */
DBSALVAGE_API const char* dbsalvage_warning_at(const dbsalvage* db, uint32_t index);

/* Facts of the file; null when it could not be opened. */
DBSALVAGE_API const dbsalvage_info* dbsalvage_get_info(const dbsalvage* db);

/* The tables of the schema, in the order the engine lists them. */
DBSALVAGE_API uint32_t dbsalvage_table_count(const dbsalvage* db);
DBSALVAGE_API const dbsalvage_table* dbsalvage_table_at(const dbsalvage* db, uint32_t index);
/* The table of that name, compared ignoring the case of ASCII letters as the schema does;
   null when there is none. */
DBSALVAGE_API const dbsalvage_table* dbsalvage_find_table(const dbsalvage* db, const char* name);
/* Number of pages of the table's b-tree, found by walking it; -1 when it cannot be walked. */
DBSALVAGE_API int64_t dbsalvage_table_page_count(dbsalvage* db, const dbsalvage_table* table);

/* The frames of the log and the records of the journal, in file order. */
DBSALVAGE_API uint32_t dbsalvage_image_count(const dbsalvage* db);
DBSALVAGE_API const dbsalvage_image* dbsalvage_image_at(const dbsalvage* db, uint32_t index);

/* What a page of the database is, as the b-trees, overflow chains and freelist of the live
   view (the database with its log replayed or its hot journal rolled back) reach it. */
enum {
    DBSALVAGE_PAGE_ORPHAN = 0,         /* nothing of the live file points to it */
    DBSALVAGE_PAGE_TABLE_INTERIOR = 1, /* an interior page of a table b-tree */
    DBSALVAGE_PAGE_TABLE_LEAF = 2,     /* a leaf page of a table b-tree */
    DBSALVAGE_PAGE_INDEX_INTERIOR = 3, /* an interior page of an index b-tree */
    DBSALVAGE_PAGE_INDEX_LEAF = 4,     /* a leaf page of an index b-tree */
    DBSALVAGE_PAGE_OVERFLOW = 5,       /* an overflow page of a live cell */
    DBSALVAGE_PAGE_FREELIST_TRUNK = 6, /* a trunk page of the freelist */
    DBSALVAGE_PAGE_FREELIST_LEAF = 7,  /* a leaf page of the freelist */
    DBSALVAGE_PAGE_POINTER_MAP = 8,    /* an auto-vacuum pointer-map page */
    DBSALVAGE_PAGE_LOCK_BYTE = 9       /* the page holding the byte at 2^30, never used */
};

/* One page of the database, as dbsalvage_page_map describes it. */
typedef struct dbsalvage_page {
    int32_t kind;      /* DBSALVAGE_PAGE_* */
    int32_t reserved;  /* 0 */
    int64_t root_page; /* the root page of the live b-tree it is a page of, as the schema names
                          it; 0 for any other page */
} dbsalvage_page;

/* Describes pages 1 to `count` of the database in pages[0] to pages[count - 1], walking every
   b-tree of the live schema, their cells' overflow chains and the freelist (every walk lists a
   page once and ends on any input). Answers the number of pages the live view has, which may be
   more than `count` (call with count 0 and pages null to learn it; pages past it are left
   alone), or -1 with dbsalvage_errcode set when the database was not opened or cannot be read.
   The walk is made once and kept with the handle. */
DBSALVAGE_API int64_t dbsalvage_page_map(dbsalvage* db, dbsalvage_page* pages, int64_t count);

/* The free space of the live view, where deleted rows can still stand: the bytes of every live
   b-tree page that no cell holds, and the pages no b-tree holds. */
typedef struct dbsalvage_space {
    int64_t btree_pages;     /* table and index b-tree pages of the live schema */
    int64_t freeblock_bytes; /* in their freeblock chains */
    int64_t gap_bytes;       /* between their cell pointers and their cell content */
    int64_t fragment_bytes;  /* the fragmented bytes their headers count */
    int64_t freelist_pages;  /* trunk and leaf pages of the freelist */
    int64_t orphan_pages;    /* pages nothing of the live file points to */
    int64_t free_bytes;      /* all of it: the three byte counts, and the freelist and orphan
                                pages at the page size */
} dbsalvage_space;

/* Measures the free space of the live view (as dbsalvage_page_map walks it). DBSALVAGE_OK, or an
   error with dbsalvage_errcode set when the database was not opened or cannot be read. */
DBSALVAGE_API int dbsalvage_get_space(dbsalvage* db, dbsalvage_space* space);

/* The rows the live view's table holds, as the engine counts them; -1 when it cannot (a
   virtual table, a table known only from a deleted schema row, a schema the engine refuses). */
DBSALVAGE_API int64_t dbsalvage_table_live_rows(dbsalvage* db, const dbsalvage_table* table);
/* A range of a page image's bytes that no live record holds (dbsalvage_free_space). */
typedef struct dbsalvage_free_range {
    int32_t region;      /* DBSALVAGE_REGION_*: FREEBLOCK, GAP, INTERIOR (the free space of an
                            interior page), FREELIST, ORPHAN, or CELL (a cell of an older image
                            that no live cell equals) */
    int32_t reserved;    /* 0 */
    int64_t page_offset; /* of its first byte in the page */
    int64_t length;
} dbsalvage_free_range;

/* A page image: a page of the database file, a log frame or a journal record. */
typedef struct dbsalvage_page_image {
    int32_t image;             /* DBSALVAGE_IMAGE_* */
    int32_t state;             /* DBSALVAGE_STATE_* */
    int64_t frame;             /* frame or record number from 1; 0 in the database */
    int64_t page;              /* the database page it is an image of */
    int64_t offset;            /* byte offset of its first byte in its file */
    int32_t page_kind;         /* DBSALVAGE_PAGE_* of that page in the live view */
    int32_t live;              /* 1: the page as the live view holds it */
    const char* owner;         /* the table or index whose live b-tree the page is of; ""
                                  when none is known (a freed page) */
    const unsigned char* data; /* the image's bytes */
    uint32_t size;
    uint32_t range_count; /* its ranges no live record holds, in page order, apart */
    const dbsalvage_free_range* ranges;
} dbsalvage_page_image;

/* Hands every page image (the database's pages in page order, then the log's frames and the
   journal's records) that holds bytes no live record holds to `visit`, with those ranges: the
   freeblocks and the gap of live b-tree pages, the freed pages whole (a freelist trunk past its
   leaf numbers), pages nothing points to whole (freed overflow pages among them), and of an
   older image of a page its own freeblocks and gap and the cells no live cell equals. A
   non-zero answer from `visit` stops the walk (DBSALVAGE_INTERRUPTED). */
DBSALVAGE_API int dbsalvage_free_space(
    dbsalvage* db, int (*visit)(void* context, const dbsalvage_page_image* image), void* context);

/* The parts of a page's bytes dbsalvage_view_page marks. */
enum {
    DBSALVAGE_PART_PAGE_TYPE = 1,        /* b-tree header: the page type byte */
    DBSALVAGE_PART_FIRST_FREEBLOCK = 2,  /* b-tree header: offset of the first freeblock */
    DBSALVAGE_PART_CELL_COUNT = 3,       /* b-tree header: number of cells */
    DBSALVAGE_PART_CONTENT_START = 4,    /* b-tree header: start of the cell content area */
    DBSALVAGE_PART_FRAGMENTED = 5,       /* b-tree header: fragmented free bytes */
    DBSALVAGE_PART_RIGHT_CHILD = 6,      /* b-tree header: right-most child page */
    DBSALVAGE_PART_CELL_POINTER = 7,     /* one entry of the cell-pointer array (index: cell) */
    DBSALVAGE_PART_FREEBLOCK_NEXT = 8,   /* a freeblock's offset of the next freeblock */
    DBSALVAGE_PART_FREEBLOCK_SIZE = 9,   /* a freeblock's size, header included */
    DBSALVAGE_PART_FREEBLOCK_BYTES = 10, /* a freeblock's bytes past its header */
    DBSALVAGE_PART_GAP = 11,             /* the unallocated gap */
    DBSALVAGE_PART_LEFT_CHILD = 12,      /* an interior cell's left child page */
    DBSALVAGE_PART_PAYLOAD_LENGTH = 13,  /* a cell's payload length varint */
    DBSALVAGE_PART_ROWID = 14,           /* a table cell's rowid varint */
    DBSALVAGE_PART_HEADER_LENGTH = 15,   /* a record's header length varint */
    DBSALVAGE_PART_SERIAL_TYPE = 16,     /* a record's serial type varint (index: value) */
    DBSALVAGE_PART_VALUE = 17,           /* a value's bytes in the page (index: value; number:
                                            its serial type) */
    DBSALVAGE_PART_OVERFLOW_PAGE = 18,   /* a cell's first overflow page number */
    DBSALVAGE_PART_NEXT_TRUNK = 19,      /* a freelist trunk's next trunk page */
    DBSALVAGE_PART_LEAF_COUNT = 20,      /* a freelist trunk's leaf count */
    DBSALVAGE_PART_LEAF_PAGE = 21,       /* a freelist trunk's leaf page number (index: leaf) */
    DBSALVAGE_PART_NEXT_OVERFLOW = 22,   /* an overflow page's next page number */
    DBSALVAGE_PART_DATABASE_HEADER = 23  /* the 100-byte database header of page 1 */
};

/* One part of a page's bytes. */
typedef struct dbsalvage_part {
    int32_t kind;        /* DBSALVAGE_PART_* */
    int32_t index;       /* the cell, value or leaf it belongs to, from 0; -1 for none */
    int64_t page_offset; /* of its first byte in the page */
    int64_t length;      /* its bytes in the page (a value's local part) */
    int64_t number;      /* what it says: the field, varint or page number; a value's serial
                            type; 0 for byte runs */
} dbsalvage_part;

/* The page image of `page` (image DBSALVAGE_IMAGE_MAIN, frame 0: the database file's page; a
   log frame or journal record by its number from 1, `page` then 0 or the one it is of), its
   ranges no live record holds, and its parts marked: with `offset` -1, the database header on
   page 1, the b-tree header fields, the cell pointers, the freeblocks (header and bytes), the
   gap, or a freelist trunk's or an overflow page's fields; with a page offset, the parts of the
   freeblock of the page's chain that begins there (its next, size and bytes), or else of the
   cell read there by the page's kind (a table leaf's on a page of no b-tree type): its child,
   payload length, rowid, record header length, serial types, values and first overflow page,
   as far as they lie in the page. `visit` is called once; DBSALVAGE_NOTFOUND when there is no
   such image, DBSALVAGE_MISUSE for an offset past the page. */
DBSALVAGE_API int dbsalvage_view_page(
    dbsalvage* db, int32_t image, int64_t frame, int64_t page, int64_t offset,
    void (*visit)(void* context, const dbsalvage_page_image* image, uint32_t part_count,
                  const dbsalvage_part* parts),
    void* context);
/* "page type", "first freeblock", ... for a DBSALVAGE_PART_*; "" otherwise. */
DBSALVAGE_API const char* dbsalvage_part_name(int kind);

/* Sets a DBSALVAGE_OPTION_*. */
DBSALVAGE_API int dbsalvage_set_option(dbsalvage* db, int option, int64_t value);
/* Adds a table to scan, in scan order: DBSALVAGE_NOTFOUND when the schema has none of that name.
   With no table added, the run scans every table of the schema that has a b-tree of table
   rows (virtual and WITHOUT ROWID tables are left out); the extended recovery also reads every
   WITHOUT ROWID table, whose rows stand in an index b-tree and are delivered keyed by their
   PRIMARY KEY columns, rowid_status DBSALVAGE_ROWID_NONE. */
DBSALVAGE_API int dbsalvage_add_table(dbsalvage* db, const char* name);
DBSALVAGE_API int dbsalvage_set_callbacks(dbsalvage* db, const dbsalvage_callbacks* callbacks,
                                          void* context);

/* Runs the scan: DBSALVAGE_OK when it ran to its end (also when nothing was found),
   DBSALVAGE_INTERRUPTED when it was stopped. */
DBSALVAGE_API int dbsalvage_run(dbsalvage* db);
/* Asks a running scan to stop at its next page. Safe from any thread and from a signal
   handler. The extended recovery then still delivers the rows it found so far. */
DBSALVAGE_API void dbsalvage_stop(dbsalvage* db);

/* Names of the enumerations above, as the command prints them: "freeblock", "gap", "interior",
   "freelist", "orphan", "cell"; "none", "decoded", "estimated"; "intact", "rebuilt", "types-only", "none";
   "btree", "fit", "root-page", "none", "page"; "" for an unknown value. */
DBSALVAGE_API const char* dbsalvage_region_name(int region);
DBSALVAGE_API const char* dbsalvage_rowid_status_name(int status);
DBSALVAGE_API const char* dbsalvage_header_name(int header);
DBSALVAGE_API const char* dbsalvage_attribution_name(int attribution);
/* "certain", "probable", "possible" for a DBSALVAGE_CERTAINTY_*; "" otherwise. */
DBSALVAGE_API const char* dbsalvage_certainty_name(int certainty);
/* "main", "wal", "journal"; "", "committed", "uncommitted", "stale", "invalid", "journaled". */
DBSALVAGE_API const char* dbsalvage_image_name(int image);
DBSALVAGE_API const char* dbsalvage_state_name(int state);
/* "orphan", "table-interior", "table-leaf", "index-interior", "index-leaf", "overflow",
   "freelist-trunk", "freelist-leaf", "pointer-map", "lock-byte"; "" for an unknown value. */
DBSALVAGE_API const char* dbsalvage_page_kind_name(int kind);

#ifdef __cplusplus
}
#endif

#endif /* DBSALVAGE_STREAM_H */
