#include <vesk/schema-catalog.hpp>
