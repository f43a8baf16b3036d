#pragma once
// The two managed states that carry the one pool to the commands (global namespace): the
// library and reader commands read LibraryDbState as `db`, the cache commands CachePoolState
// as `pool`. Both hold the same pool.
#include "db/pool.h"

struct LibraryDbState {
  db::DbPool pool;
};

struct CachePoolState {
  db::DbPool pool;
};
