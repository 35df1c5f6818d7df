// The attributes that keep the layer's per-class code out of line and its
// program-wide state shared across shared libraries.
#ifndef VESK_MAPPING_DETAILS_NOINLINE_HPP
#define VESK_MAPPING_DETAILS_NOINLINE_HPP

// The per-class loops over the columns are compiled once per class, not
// once per call: their copies would multiply the compile time of a class.
#if defined(__GNUC__) || defined(__clang__)
#  define VESK_MAPPING_NOINLINE __attribute__ ((noinline))
#  define VESK_MAPPING_SHARED __attribute__ ((visibility ("default")))
#else
#  define VESK_MAPPING_NOINLINE
#  define VESK_MAPPING_SHARED
#endif

#endif // VESK_MAPPING_DETAILS_NOINLINE_HPP
