// Symbol visibility of the vesk-sqlite shared library.
//
// Built with hidden visibility; VESK_SQLITE_EXPORT marks the interface.
// Exception classes and polymorphic classes carry it so that catching and
// dynamic_cast work across shared-library boundaries.
#ifndef VESK_SQLITE_DETAILS_EXPORT_HPP
#define VESK_SQLITE_DETAILS_EXPORT_HPP

#if defined(VESK_SQLITE_STATIC)
#  define VESK_SQLITE_EXPORT
#elif defined(_WIN32)
#  if defined(VESK_SQLITE_BUILDING_LIBRARY)
#    define VESK_SQLITE_EXPORT __declspec(dllexport)
#  else
#    define VESK_SQLITE_EXPORT __declspec(dllimport)
#  endif
#else
#  define VESK_SQLITE_EXPORT __attribute__((visibility("default")))
#endif

#endif // VESK_SQLITE_DETAILS_EXPORT_HPP
