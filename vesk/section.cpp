#include <vesk/section.hpp>
