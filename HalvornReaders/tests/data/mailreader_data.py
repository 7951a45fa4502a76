"""Writes Apple Mail data for the mail reader's tests, independently of our own code: an Envelope Index
database (python's sqlite3) and .emlx message files (python's email package).

Only the tables and columns the reader touches are filled; a few others stand beside them so that
the schema looks like the real thing.
"""
import os
import sqlite3
from email.message import EmailMessage
from email.policy import SMTP

MESSAGES = """
CREATE TABLE messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER NOT NULL DEFAULT 0,
    global_message_id INTEGER NOT NULL DEFAULT 0, remote_id INTEGER, document_id TEXT,
    sender INTEGER, subject_prefix TEXT, subject INTEGER NOT NULL, summary INTEGER,
    date_sent INTEGER, date_received INTEGER, mailbox INTEGER NOT NULL, remote_mailbox INTEGER,
    flags INTEGER NOT NULL DEFAULT 0, read INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0{conversation},
    date_last_viewed INTEGER, list_id_hash INTEGER, unsubscribe_type INTEGER, searchable_message INTEGER);
"""

OTHERS = """
CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject COLLATE RTRIM NOT NULL UNIQUE);
CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address COLLATE NOCASE NOT NULL, comment NOT NULL DEFAULT '',
    UNIQUE(address, comment));
CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT NOT NULL UNIQUE);
CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url UNIQUE NOT NULL, total_count INTEGER NOT NULL DEFAULT 0,
    unread_count INTEGER NOT NULL DEFAULT 0, deleted_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE message_global_data (ROWID INTEGER PRIMARY KEY, message_id_header TEXT);
CREATE INDEX messages_mailbox_index ON messages(mailbox, date_received);
"""

INBOX = 'imap://ann%40example.org@imap.example.org/INBOX'
DANGLING = 999999  # a foreign key that names no row, so the reader's LEFT JOIN finds NULL


def mail(subject='Hello', body='Hi there', sender='Ann <ann@example.org>', headers=(), html=None,
         attachment=None):
    """The bytes of one RFC 822 message made by python's email package."""
    message = EmailMessage()
    message['From'] = sender
    message['To'] = 'me@example.org'
    message['Subject'] = subject
    for name, value in headers:
        message[name] = value
    if body is not None:
        message.set_content(body)
    if html is not None:
        if body is None:
            message.set_content(html, subtype='html')
        else:
            message.add_alternative(html, subtype='html')
    if attachment is not None:
        message.add_attachment(attachment, maintype='application', subtype='octet-stream', filename='a.bin')
    return message.as_bytes(policy=SMTP)


def emlx_bytes(message):
    """A message file: the byte count line, the message, then Mail's property list."""
    return (str(len(message)).encode() + b'\n' + message
            + b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            b'<key>flags</key><integer>8590195713</integer></dict></plist>\n')


_default_file = None


def default_emlx():
    """The message file of mail() as it stands, made once: large folders write it hundreds of times."""
    global _default_file
    if _default_file is None:
        _default_file = emlx_bytes(mail())
    return _default_file


class MailFolder:
    """A version folder of <home>/Library/Mail and the message files of its mailboxes."""

    def __init__(self, home, version='V10'):
        self.version = os.path.join(home, 'Library', 'Mail', version)

    def emlx(self, rowid, message=None, partial=False, mailbox='INBOX', raw=None):
        """Writes <rowid>.emlx (or .partial.emlx) under a mailbox folder laid out as Mail lays it out."""
        folder = os.path.join(self.version, '6F1C7A52-0B7E-4D7A-9C1E-3A1F1E2B9D10', mailbox + '.mbox',
                              'A8E1D3C2-5B64-4F0E-8D7A-2C9B1E0F4A36', 'Data', str(rowid // 1000 % 10), 'Messages')
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, '%d%s' % (rowid, '.partial.emlx' if partial else '.emlx'))
        with open(path, 'wb') as out:
            if raw is not None:
                out.write(raw)
            else:
                out.write(emlx_bytes(message) if message is not None else default_emlx())
        return path


class MailData(MailFolder):
    """A version folder with its Envelope Index (MailData/Envelope Index)."""

    def __init__(self, home, conversation=True, version='V10'):
        super().__init__(home, version)
        os.makedirs(os.path.join(self.version, 'MailData'), exist_ok=True)
        self.path = os.path.join(self.version, 'MailData', 'Envelope Index')
        self.db = sqlite3.connect(self.path)
        column = ', conversation_id INTEGER NOT NULL DEFAULT 0' if conversation else ''
        self.db.executescript(MESSAGES.format(conversation=column) + OTHERS)

    def _row(self, table, column, value):
        found = self.db.execute('SELECT ROWID FROM %s WHERE %s = ?' % (table, column), (value,)).fetchone()
        if found:
            return found[0]
        return self.db.execute('INSERT INTO %s (%s) VALUES (?)' % (table, column), (value,)).lastrowid

    def message(self, subject='Hello', sender='ann@example.org', summary=None, mailbox=INBOX, date=0,
                conversation=0, rowid=None):
        """One row of messages; None for subject, sender or mailbox points at no row."""
        subject_id = DANGLING if subject is None else self._row('subjects', 'subject', subject)
        sender_id = None if sender is None else self._row('addresses', 'address', sender)
        summary_id = None if summary is None else self._row('summaries', 'summary', summary)
        mailbox_id = DANGLING if mailbox is None else self._row('mailboxes', 'url', mailbox)
        columns = ['sender', 'subject', 'summary', 'date_sent', 'date_received', 'mailbox']
        values = [sender_id, subject_id, summary_id, date, date, mailbox_id]
        if conversation is not None and self.has_conversation():
            columns.append('conversation_id')
            values.append(conversation)
        if rowid is not None:
            columns.append('ROWID')
            values.append(rowid)
        return self.db.execute('INSERT INTO messages (%s) VALUES (%s)' % (', '.join(columns), ', '.join('?' * len(values))),
                               values).lastrowid

    def has_conversation(self):
        return any(row[1] == 'conversation_id' for row in self.db.execute('PRAGMA table_info(messages)'))

    def close(self):
        self.db.commit()
        self.db.close()
