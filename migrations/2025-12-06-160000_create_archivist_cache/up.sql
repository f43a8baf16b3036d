CREATE TABLE archivist_cache (
    id TEXT PRIMARY KEY NOT NULL,
    book_id TEXT NOT NULL,
    archive_json TEXT NOT NULL,
    updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_archivist_cache_book_id ON archivist_cache(book_id);
