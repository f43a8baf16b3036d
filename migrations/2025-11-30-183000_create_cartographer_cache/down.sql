DROP TABLE cartographer_cache;
