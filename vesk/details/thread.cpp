#include <vesk/details/thread.hpp>
