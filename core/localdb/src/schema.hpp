/*
 * Holds the SQL that builds the database step by step; running it is left to the code that
 * includes it. Later batches alter tables that earlier ones create: the fifth and seventh need the
 * first, the ninth needs the fourth and the tenth needs the sixth. The batches therefore have to
 * run in array order with none left out. A change to the schema goes into a new batch at the end,
 * since a database that has passed a batch does not run it again.
 */
#pragma once
// The schema of `state.db`: one batch of statements per migration.  Every
// object is created unconditionally, so a migration run twice fails instead
// of silently doing half of its work.

#include <array>
#include <string_view>

namespace ostravane_localdb::schema {

// No table declares a foreign key, so deleting a space or node leaves related rows alone, and
// SpaceRemovalView clears them table by table. nodes_parent lets the live children of one folder
// be read by name, ignoring ASCII case. AUTOINCREMENT keeps the id of a deleted queue entry from
// being given out again.
inline constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE accounts (
    user_id     TEXT PRIMARY KEY,
    server_url  TEXT NOT NULL,
    device_id   TEXT NOT NULL
);
CREATE TABLE spaces (
    space_id     TEXT PRIMARY KEY,
    name         TEXT NOT NULL,
    role         TEXT NOT NULL,
    root_node_id TEXT NOT NULL,
    journal_seq  INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE nodes (
    node_id         TEXT PRIMARY KEY,
    space_id        TEXT NOT NULL,
    parent_id       TEXT,
    name            TEXT NOT NULL,
    kind            TEXT NOT NULL,
    head_version_id TEXT,
    size            INTEGER NOT NULL DEFAULT 0,
    mime            TEXT,
    mtime           TEXT NOT NULL,
    meta_rev        INTEGER NOT NULL,
    deleted         INTEGER NOT NULL DEFAULT 0,
    seq             INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX nodes_parent ON nodes (space_id, parent_id, deleted, name COLLATE NOCASE);
CREATE INDEX nodes_seq ON nodes (space_id, seq);
CREATE TABLE local_state (
    node_id                 TEXT PRIMARY KEY,
    materialized_version_id TEXT,
    pinned                  INTEGER NOT NULL DEFAULT 0,
    dirty                   INTEGER NOT NULL DEFAULT 0,
    last_access             INTEGER
);
CREATE TABLE upload_queue (
    id              INTEGER PRIMARY KEY AUTOINCREMENT,
    space_id        TEXT NOT NULL,
    node_id         TEXT,
    parent_id       TEXT,
    name            TEXT,
    path            TEXT NOT NULL,
    base_version_id TEXT,
    mime            TEXT,
    state           TEXT NOT NULL DEFAULT 'pending',
    attempts        INTEGER NOT NULL DEFAULT 0,
    error           TEXT,
    created_at      INTEGER NOT NULL
);
CREATE TABLE manifests (
    hash TEXT PRIMARY KEY,
    body TEXT NOT NULL
);
CREATE TABLE version_manifests (
    version_id    TEXT PRIMARY KEY,
    manifest_hash TEXT NOT NULL
);
CREATE TABLE mirror_files (
    space_id   TEXT NOT NULL,
    rel_path   TEXT NOT NULL,
    node_id    TEXT NOT NULL,
    kind       TEXT NOT NULL,
    version_id TEXT,
    mtime_ns   INTEGER NOT NULL DEFAULT 0,
    size       INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (space_id, rel_path)
);
CREATE INDEX mirror_node ON mirror_files (node_id);
)sql";

// The primary key allows an id to be recorded only once.
inline constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE delivered_notifications (
    id TEXT PRIMARY KEY,
    at INTEGER NOT NULL
);
)sql";

// A value cannot be NULL, so an unset setting is a missing row; SettingsView::set deletes the row
// for that reason.
inline constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// The key pairs seq with the space, so two spaces may use the same number. The index on at_ms
// serves reads by time across spaces.
inline constexpr std::string_view kMigration4 = R"sql(
CREATE TABLE activity (
    space_id TEXT NOT NULL,
    seq      INTEGER NOT NULL,
    op       TEXT NOT NULL,
    node_id  TEXT NOT NULL,
    name     TEXT NOT NULL,
    is_dir   INTEGER NOT NULL,
    actor_id TEXT NOT NULL,
    at_ms    INTEGER NOT NULL,
    PRIMARY KEY (space_id, seq)
);
CREATE INDEX activity_at ON activity (at_ms);
CREATE TABLE people (
    user_id      TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    email        TEXT NOT NULL
);
)sql";

// The column is nullable, so entries queued before this step read as NULL.
inline constexpr std::string_view kMigration5 = R"sql(
ALTER TABLE upload_queue ADD COLUMN sent_manifest TEXT;
)sql";

// The id is text supplied by the writer, unlike upload_queue, where SQLite hands out the number.
// Only node_id and error may be NULL.
inline constexpr std::string_view kMigration6 = R"sql(
CREATE TABLE transfers (
    id         TEXT PRIMARY KEY,
    space_id   TEXT NOT NULL,
    node_id    TEXT,
    name       TEXT NOT NULL,
    direction  TEXT NOT NULL,
    done       INTEGER NOT NULL,
    total      INTEGER NOT NULL,
    rate       INTEGER NOT NULL DEFAULT 0,
    state      TEXT NOT NULL,
    error      TEXT,
    started_ms INTEGER NOT NULL,
    updated_ms INTEGER NOT NULL
);
)sql";

// Holds the JSON text NodesView::upsert writes. Rows from before this step get NULL, which reads
// as no upload in flight.
inline constexpr std::string_view kMigration7 = R"sql(
ALTER TABLE nodes ADD COLUMN incoming TEXT;
)sql";

// The key of presence is the conflict target named in store_presence, so the two must change
// together. presence_changes keeps one row per file, and its index serves both the filter and the
// order of changed_since.
inline constexpr std::string_view kMigration8 = R"sql(
CREATE TABLE presence (
    space_id   TEXT NOT NULL,
    node_id    TEXT NOT NULL,
    user_id    TEXT NOT NULL,
    device_id  TEXT NOT NULL,
    user_name  TEXT NOT NULL,
    state      TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (node_id, user_id, device_id)
);
CREATE INDEX presence_space ON presence (space_id);
CREATE TABLE presence_changes (
    node_id  TEXT PRIMARY KEY,
    space_id TEXT NOT NULL,
    rev      INTEGER NOT NULL
);
CREATE INDEX presence_changes_rev ON presence_changes (space_id, rev);
)sql";

// SQLite accepts an added NOT NULL column only with a default that is not NULL; existing rows then
// read as 'human'.
inline constexpr std::string_view kMigration9 = R"sql(
ALTER TABLE activity ADD COLUMN actor_kind TEXT NOT NULL DEFAULT 'human';
)sql";

// Transfers stored before this step have NULL here.
inline constexpr std::string_view kMigration10 = R"sql(
ALTER TABLE transfers ADD COLUMN app TEXT;
)sql";

// Migration n is kMigrations[n - 1].
inline constexpr std::array<std::string_view, 10> kMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5,
    kMigration6, kMigration7, kMigration8, kMigration9, kMigration10,
};

inline constexpr std::string_view kSetVersion = "PRAGMA user_version = 10";

}  // namespace ostravane_localdb::schema
