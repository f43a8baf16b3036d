CREATE TABLE highlights (
    id VARCHAR NOT NULL PRIMARY KEY,
    book_id VARCHAR NOT NULL,
    cfi_range VARCHAR NOT NULL,
    text VARCHAR NOT NULL,
    color VARCHAR NOT NULL,
    note VARCHAR,
    created_at BIGINT NOT NULL,
    FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE
);
