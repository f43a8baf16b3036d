/*
 * Builds SQL identifiers by wrapping names in backticks, and joins a quoted table and column with
 * a dot.
 */
#include "model/schema.h"

namespace model {

std::string quote_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (char c : name) {
    // Doubling keeps an inner backtick from ending the name, so a`b becomes `a``b`.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string qualified_name(std::string_view table, std::string_view column) {
  return quote_name(table) + "." + quote_name(column);
}

}  // namespace model
