#include <vesk/query.hpp>
