CREATE TABLE IF NOT EXISTS items(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    ext_id TEXT NOT NULL,
    conv_id TEXT NOT NULL,
    conv_label TEXT NOT NULL,
    participants INTEGER NOT NULL,
    sender_key TEXT,
    from_me INTEGER NOT NULL,
    automated INTEGER NOT NULL,
    at REAL NOT NULL,
    text TEXT NOT NULL,
    triage TEXT,
    awaiting_body INTEGER NOT NULL DEFAULT 0,
    ingested_at REAL,
    UNIQUE(source, ext_id)
);
CREATE INDEX IF NOT EXISTS items_conv ON items(source, conv_id, at);
CREATE TABLE IF NOT EXISTS cursors(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS task_links(
    task_id TEXT NOT NULL,
    source TEXT NOT NULL,
    conv_id TEXT NOT NULL,
    PRIMARY KEY(task_id, source, conv_id)
);
CREATE TABLE IF NOT EXISTS usage(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job TEXT NOT NULL,
    at REAL NOT NULL,
    input_tokens INTEGER NOT NULL,
    output_tokens INTEGER NOT NULL,
    cache_read_tokens INTEGER NOT NULL,
    cache_write_tokens INTEGER NOT NULL,
    cost_micros INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS failures(
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    retry_at REAL NOT NULL
);
-- The fast lane's tables (0.2): phone requests now arrive as synced `PendingAction`s.
DROP TABLE IF EXISTS own_actions;
DROP TABLE IF EXISTS handled_requests;
DROP TABLE IF EXISTS fast_lane;
CREATE INDEX IF NOT EXISTS items_untriaged ON items(at, id) WHERE triage IS NULL;
CREATE INDEX IF NOT EXISTS items_unpurged ON items(at) WHERE triage IS NOT NULL AND text <> '';
CREATE INDEX IF NOT EXISTS items_awaiting ON items(source, ingested_at) WHERE triage IS NULL AND awaiting_body = 1;
