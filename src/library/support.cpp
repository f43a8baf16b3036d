/*
 * Generates a random version 4 UUID with libuuid and returns its 36-character lower-case
 * hyphenated text.
 */
#include "library/support.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>

namespace library {

std::string new_uuid_v4() {
  uuid_t value;
  uuid_generate_random(value);
  char text[37];
  uuid_unparse_lower(value, text);
  return std::string(text, 36);
}

}  // namespace library
