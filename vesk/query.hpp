#ifndef VESK_QUERY_HPP
#define VESK_QUERY_HPP

#endif // VESK_QUERY_HPP
