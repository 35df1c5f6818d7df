#include <vesk/vector-impl.hpp>
