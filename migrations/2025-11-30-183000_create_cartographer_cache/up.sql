CREATE TABLE cartographer_cache (
    id TEXT NOT NULL PRIMARY KEY,
    context_hash TEXT NOT NULL UNIQUE,
    graph_data TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
