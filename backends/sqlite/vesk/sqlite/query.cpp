#include <vesk/sqlite/query.hpp>
