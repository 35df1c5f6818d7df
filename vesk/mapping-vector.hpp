// The change-tracking vector of the mapping layer, under its former name:
// the header is <vesk/mapping/vector.hpp>.
#ifndef VESK_MAPPING_VECTOR_FORWARD_HPP
#define VESK_MAPPING_VECTOR_FORWARD_HPP

#include <vesk/mapping/vector.hpp>

#endif // VESK_MAPPING_VECTOR_FORWARD_HPP
