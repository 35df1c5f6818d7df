// The floor: the headers of the core and of the SQLite backend.
#include <vesk/vesk.hpp>

#include <vesk/sqlite/sqlite.hpp>
