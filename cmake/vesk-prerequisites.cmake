# What the build needs, checked before any target: a C++17 compiler (the
# library's headers need it too), SQLite beside the backends, and GoogleTest
# and Google Benchmark only for the tests and the benchmarks, which are left out, with one line naming
# the Debian package, when the package is missing. Nothing is written to the
# cache: a configure after the package is installed builds them again.
# scripts/install-deps.sh installs every package of the default build.
include(CheckCXXSourceCompiles)

# The standard library's C++17 parts too, not only the language mode: the
# headers use both.
set(CMAKE_REQUIRED_QUIET ON)
if("cxx_std_17" IN_LIST CMAKE_CXX_COMPILE_FEATURES)
  check_cxx_source_compiles([=[
#include <optional>
#include <string_view>
#include <type_traits>
template <class T> inline constexpr bool same_v = std::is_same_v<T, int>;
int main () {
  if constexpr (same_v<int>) {
    std::optional<std::string_view> v ("17");
    return v->size () == 2 ? 0 : 1;
  }
}
]=] VESK_HAVE_CXX17)
endif()
unset(CMAKE_REQUIRED_QUIET)
if(NOT VESK_HAVE_CXX17)
  unset(VESK_HAVE_CXX17 CACHE)
  message(FATAL_ERROR
    "vesk needs a C++17 compiler and standard library (g++ 8, clang++ 7 or "
    "later), and ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} "
    "(${CMAKE_CXX_COMPILER}) does not compile C++17: choose another compiler "
    "in a new build directory (cmake -DCMAKE_CXX_COMPILER=<path>).")
endif()

# Turns option off, with one line naming the Debian package, when package
# is not found (a macro: the option is the caller's variable).
macro(vesk_optional_package option package name debian what)
  if(${option})
    find_package(${package} QUIET)
    if(NOT ${package}_FOUND)
      message(STATUS "${name} not found (Debian: ${debian}): ${what} are not built")
      set(${option} OFF)
    endif()
  endif()
endmacro()

vesk_optional_package(VESK_BUILD_TESTS GTest GoogleTest libgtest-dev "the tests")
vesk_optional_package(VESK_BUILD_BENCHMARKS benchmark "Google Benchmark"
                      libbenchmark-dev "the benchmarks")

# SQLite is the reference backend's library: the backends, their tests, the
# examples and the benchmarks need it.
if(VESK_BUILD_BACKENDS OR VESK_BUILD_BENCHMARKS)
  find_package(SQLite3 QUIET)
  if(NOT SQLite3_FOUND)
    message(FATAL_ERROR
      "SQLite 3 not found: install its development files (Debian: "
      "libsqlite3-dev), or configure with -DVESK_BUILD_BACKENDS=OFF "
      "-DVESK_BUILD_BENCHMARKS=OFF for the core library alone.")
  endif()
endif()
