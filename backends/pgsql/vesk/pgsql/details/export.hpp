// Symbol visibility of the vesk-pgsql shared library.
//
// Built with hidden visibility; VESK_PGSQL_EXPORT marks the interface.
// Exception classes and polymorphic classes carry it so that catching and
// dynamic_cast work across shared-library boundaries.
#ifndef VESK_PGSQL_DETAILS_EXPORT_HPP
#define VESK_PGSQL_DETAILS_EXPORT_HPP

#if defined(VESK_PGSQL_STATIC)
#  define VESK_PGSQL_EXPORT
#elif defined(_WIN32)
#  if defined(VESK_PGSQL_BUILDING_LIBRARY)
#    define VESK_PGSQL_EXPORT __declspec(dllexport)
#  else
#    define VESK_PGSQL_EXPORT __declspec(dllimport)
#  endif
#else
#  define VESK_PGSQL_EXPORT __attribute__((visibility("default")))
#endif

#endif // VESK_PGSQL_DETAILS_EXPORT_HPP
