// Symbol visibility of the vesk shared library.
//
// The library is built with hidden visibility by default; VESK_EXPORT marks the
// classes, functions and objects that form its interface. Exception classes and
// polymorphic bases must carry it so that catching and dynamic_cast work across
// shared-library boundaries.
#ifndef VESK_DETAILS_EXPORT_HPP
#define VESK_DETAILS_EXPORT_HPP

#if defined(VESK_STATIC)
#  define VESK_EXPORT
#elif defined(_WIN32)
#  if defined(VESK_BUILDING_LIBRARY)
#    define VESK_EXPORT __declspec(dllexport)
#  else
#    define VESK_EXPORT __declspec(dllimport)
#  endif
#else
#  define VESK_EXPORT __attribute__((visibility("default")))
#endif

#endif // VESK_DETAILS_EXPORT_HPP
