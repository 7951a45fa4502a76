"""Writes Messages databases (chat.db layout) for the reader's tests, independently of our own code.

Only the tables and columns the reader touches are modelled, plus a few others so that the schema
looks like the real thing.
"""
import sqlite3

REFERENCE_1970 = 978307200  # 2001-01-01 00:00:00 UTC as Unix time

SCHEMA = """
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
    service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
    state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT,
    room_name TEXT, is_archived INTEGER DEFAULT 0, display_name TEXT, group_id TEXT);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
    replace INTEGER DEFAULT 0, handle_id INTEGER DEFAULT 0, subject TEXT, attributedBody BLOB,
    version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, error INTEGER DEFAULT 0,
    date INTEGER, date_read INTEGER, date_delivered INTEGER, is_from_me INTEGER DEFAULT 0,
    item_type INTEGER DEFAULT 0, group_title TEXT, associated_message_guid TEXT DEFAULT NULL,
    associated_message_type INTEGER DEFAULT 0, thread_originator_guid TEXT);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
    message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
    PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
    handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));
CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);
CREATE INDEX message_idx_handle ON message(handle_id);
CREATE INDEX message_idx_date ON message(date);
"""


def nanoseconds(unix_seconds):
    """A Unix time as chat.db stores it: integer nanoseconds since 2001-01-01 UTC."""
    return round((unix_seconds - REFERENCE_1970) * 1_000_000_000)


def length_code(n, form=None):
    """The typed stream's length prefix. `form` forces one of 'byte', '16' or '32'."""
    if form is None:
        form = 'byte' if n < 0x80 else ('16' if n <= 0xFFFF else '32')
    if form == 'byte':
        assert n <= 0xFF and n not in (0x81, 0x82)
        return bytes([n])
    if form == '16':
        return b'\x81' + n.to_bytes(2, 'little')
    return b'\x82' + n.to_bytes(4, 'little')


def typedstream(text, form=None, raw=None):
    """An attributedBody as Messages archives an NSAttributedString, written out byte by byte."""
    data = raw if raw is not None else text.encode('utf-8')
    return (b'\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00'
            b'\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+'
            + length_code(len(data), form) + data
            + b'\x86\x84\x02iI\x01' + bytes([min(len(text), 0x7F) if text else 0])
            + b'\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x92\x84\x96\x96\x1d'
            b'__kIMMessagePartAttributeName\x86\x92\x84\x84\x84\x08NSNumber\x00\x84\x84\x07NSValue\x00'
            b'\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86')


class ChatDB:
    def __init__(self, path, wal=False):
        self.db = sqlite3.connect(path)
        if wal:
            self.db.execute('PRAGMA journal_mode=WAL')
        self.db.executescript(SCHEMA)
        self.handles = {}
        self.guids = 0

    def handle(self, address):
        if address not in self.handles:
            cur = self.db.execute('INSERT INTO handle(id, service) VALUES (?, ?)', (address, 'iMessage'))
            self.handles[address] = cur.lastrowid
        return self.handles[address]

    def chat(self, guid, name=None, members=(), rowid=None):
        cur = self.db.execute('INSERT INTO chat(ROWID, guid, display_name, style) VALUES (?, ?, ?, 43)',
                              (rowid, guid, name))
        for member in members:
            self.db.execute('INSERT INTO chat_handle_join VALUES (?, ?)', (cur.lastrowid, self.handle(member)))
        return cur.lastrowid

    def message(self, chats, text=None, body=None, sender=None, from_me=0, service='iMessage', date=0,
                associated=0, item_type=0, rowid=None):
        handle_id = self.handle(sender) if sender else 0
        self.guids += 1
        cur = self.db.execute(
            'INSERT INTO message(ROWID, guid, text, attributedBody, handle_id, is_from_me, service, date,'
            ' associated_message_type, item_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
            (rowid, 'message-%d' % self.guids, text, body, handle_id, from_me, service, date,
             associated, item_type))
        for chat in chats:
            self.db.execute('INSERT INTO chat_message_join(chat_id, message_id, message_date) VALUES (?, ?, ?)',
                            (chat, cur.lastrowid, date))
        return cur.lastrowid

    def commit(self):
        self.db.commit()

    def close(self):
        self.db.commit()
        self.db.close()
