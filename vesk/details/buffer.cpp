#include <vesk/details/buffer.hpp>
