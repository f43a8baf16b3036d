CREATE TABLE books (
    id VARCHAR NOT NULL PRIMARY KEY,
    title VARCHAR NOT NULL,
    author VARCHAR,
    path VARCHAR NOT NULL,
    cover VARCHAR,
    format VARCHAR NOT NULL,
    size BIGINT NOT NULL,
    added_at BIGINT NOT NULL,
    current_page INTEGER NOT NULL DEFAULT 0,
    total_pages INTEGER NOT NULL DEFAULT 0
);
