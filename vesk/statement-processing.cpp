#include <vesk/statement.hpp>
