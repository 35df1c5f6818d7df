#include <vesk/session.hpp>
