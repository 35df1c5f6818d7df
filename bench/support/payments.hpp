// The class hierarchy of the polymorphic-query benchmarks (SQLite's and
// PostgreSQL's): payments that are plain, card payments or transfers, a
// base with two derived tables, and the check of a query's result.
#ifndef VESK_BENCH_SUPPORT_PAYMENTS_HPP
#define VESK_BENCH_SUPPORT_PAYMENTS_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <vesk/mapping.hpp>

namespace vesk_bench_payments
{
  namespace m = vesk::mapping;

  struct payment
  {
    virtual ~payment () = default;

    long long id = 0;
    long long cents = 0;
    std::string note;
  };

  struct card: payment
  {
    std::string number;
  };

  struct transfer: payment
  {
    std::string iban;
    long long fee = 0;
  };

  constexpr auto
  vesk_hierarchy (const payment*)
  {
    return m::hierarchy<payment, card, transfer> ();
  }

  constexpr auto
  vesk_mapping (const payment*)
  {
    return m::table<payment> ("bench_payment",
      m::id (&payment::id, "id"),
      m::column (&payment::cents, "cents"),
      m::column (&payment::note, "note"));
  }

  constexpr auto
  vesk_mapping (const card*)
  {
    return m::table<card> ("bench_card",
      m::id (&payment::id, "id"),
      m::column (&card::number, "number"));
  }

  constexpr auto
  vesk_mapping (const transfer*)
  {
    return m::table<transfer> ("bench_transfer",
      m::id (&payment::id, "id"),
      m::column (&transfer::iban, "iban"),
      m::column (&transfer::fee, "fee"));
  }

  // The n payments in id order from 1: a card payment, a transfer, a plain
  // payment, and so on (id % 3 is 1, 2, 0).
  inline bool
  as_expected (const std::vector<std::shared_ptr<payment>>& r, std::size_t n)
  {
    if (r.size () != n || n < 3)
      return false;
    const payment& plain (*r[2]);
    return dynamic_cast<const card*> (r[0].get ()) != nullptr &&
           dynamic_cast<const transfer*> (r[1].get ()) != nullptr &&
           typeid (plain) == typeid (payment);
  }
}

#endif // VESK_BENCH_SUPPORT_PAYMENTS_HPP
