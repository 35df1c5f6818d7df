// The explicit instantiation of the operations on author and book.
#include "model.hpp"

VESK_MAPPING_INSTANTIATE (bookshelf::author, vesk::sqlite::mapping_traits);
VESK_MAPPING_INSTANTIATE (bookshelf::book, vesk::sqlite::mapping_traits);
