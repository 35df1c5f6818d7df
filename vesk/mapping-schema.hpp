// The schema of mapped classes (creation, migration, the migration check),
// under its former name: the header is <vesk/mapping/schema.hpp>.
#ifndef VESK_MAPPING_SCHEMA_FORWARD_HPP
#define VESK_MAPPING_SCHEMA_FORWARD_HPP

#include <vesk/mapping/schema.hpp>

#endif // VESK_MAPPING_SCHEMA_FORWARD_HPP
