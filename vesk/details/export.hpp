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
#  define VESK_HIDDEN
#elif defined(_WIN32)
#  if defined(VESK_BUILDING_LIBRARY)
#    define VESK_EXPORT __declspec(dllexport)
#  else
#    define VESK_EXPORT __declspec(dllimport)
#  endif
#  define VESK_HIDDEN
#else
#  define VESK_EXPORT __attribute__((visibility("default")))
// Keeps an internal member of an exported class (a private helper, a nested
// record type and the template code instantiated for it) out of the
// library's interface.
#  define VESK_HIDDEN __attribute__((visibility("hidden")))
#endif

#endif // VESK_DETAILS_EXPORT_HPP
