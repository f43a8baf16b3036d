DROP TABLE IF EXISTS archivist_cache;
