#include <vesk/sqlite/result.hpp>
