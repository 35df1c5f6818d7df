// A shared library that registers the schema "library-schema" from static
// objects, as generated code does, for the schema catalog's tests.
#ifndef VESK_TESTS_SUPPORT_SCHEMA_CATALOG_LIBRARY_HPP
#define VESK_TESTS_SUPPORT_SCHEMA_CATALOG_LIBRARY_HPP

#include <string>
#include <vector>

namespace vesk_test
{
  // What the library's registered functions did, in call order.
  __attribute__ ((visibility ("default"))) std::vector<std::string>&
  library_calls ();
}

#endif // VESK_TESTS_SUPPORT_SCHEMA_CATALOG_LIBRARY_HPP
