// What a polymorphic query of the mapping layer costs beyond its statement:
// 100,000 payments (a third plain, a third card payments, a third
// transfers: a base with two derived tables) read by m::query<payment>,
// against the same LEFT JOIN statement run by hand through the backend,
// reading the same rows into new objects of their classes, in the same
// run, on a database file with the backend's benchmark settings.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>

#include <vesk/mapping.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/mapping.hpp>
#include <vesk/sqlite/statement.hpp>

#include "support/payments.hpp"
#include "support/ratio.hpp"
#include "support/temp-dir.hpp"

namespace
{
  namespace m = vesk::mapping;
  using vesk_bench_payments::as_expected;
  using vesk_bench_payments::card;
  using vesk_bench_payments::payment;
  using vesk_bench_payments::transfer;
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;

  // The rows divide by id % 3: of the ids 1 to 100000, 33334 leave 1 and become cards, 33333 leave
  // 2 and become transfers, and 33333 leave 0 and stay plain.
  const long long payments = 100000;

  // The directory is made on the first call and lives until the program ends, so both benchmarks
  // put their files in it.
  vesk_bench::temp_dir&
  dir ()
  {
    static vesk_bench::temp_dir d ("vesk-mapping-hierarchy-bench");
    return d;
  }

  // A new database file with the payments, made by SQL: the set-up stays
  // short when the benchmarks run once.
  std::unique_ptr<vesk::sqlite::database>
  open (const char* name)
  {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count. A file left by an earlier call has to go, since CREATE TABLE fails on a
    // table that exists.
    std::error_code e;
    std::filesystem::remove (dir ().file (name), e);
    std::unique_ptr<vesk::sqlite::database> db (new vesk::sqlite::database (
      dir ().file (name), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, true,
      "",
      vesk::sqlite::single_connection_factory::maker (
        [] (vesk::sqlite::connection& c)
        {
          // SQLite ignores foreign_keys inside a transaction, so both settings are made on the
          // connection itself and not among the statements below.
          c.execute ("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
        })));

    vesk::transaction t (db->begin ());
    db->execute ("CREATE TABLE bench_payment (id INTEGER PRIMARY KEY, "
                 "cents INTEGER NOT NULL, note TEXT NOT NULL)");
    db->execute ("CREATE TABLE bench_card (id INTEGER PRIMARY KEY "
                 "REFERENCES bench_payment (id), number TEXT NOT NULL)");
    db->execute ("CREATE TABLE bench_transfer (id INTEGER PRIMARY KEY "
                 "REFERENCES bench_payment (id), iban TEXT NOT NULL, "
                 "fee INTEGER NOT NULL)");
    // The recursion starts at 1 and adds a row while i is below the limit, giving ids 1 to 100000.
    // Id 7 gets 70 cents and the note 'payment 7'. These rows must come first, because the derived
    // tables refer to them.
    db->execute ("WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                 "FROM n WHERE i < " + std::to_string (payments) + ") "
                 "INSERT INTO bench_payment SELECT i, i * 10, 'payment ' || i "
                 "FROM n");
    db->execute ("INSERT INTO bench_card SELECT id, '4111-' || id "
                 "FROM bench_payment WHERE id % 3 = 1");
    // Id 5 gets the iban 'DE89-5' and fee 5, id 8 gets fee 1. No id is in both derived tables,
    // which lets the reader test them in either order.
    db->execute ("INSERT INTO bench_transfer SELECT id, 'DE89-' || id, id % 7 "
                 "FROM bench_payment WHERE id % 3 = 2");
    t.commit ();
    return db;
  }

  void
  BM_polymorphic_query_mapping (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("mapping.db"));
    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      std::vector<std::shared_ptr<payment>> r (m::query<payment> (*db));
      // The check is inside the timed loop here and in the hand-written benchmark, so its cost
      // falls on both sides of the ratio.
      if (!as_expected (r, static_cast<std::size_t> (payments)))
        state.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * payments);
  }
  BENCHMARK (BM_polymorphic_query_mapping)->Unit (benchmark::kMillisecond);

  // The text as a hand-written mapping would keep it.
  const char hand_query[] =
    "SELECT bench_payment.id, bench_payment.cents, bench_payment.note, "
    "bench_card.id, bench_card.number, bench_transfer.id, "
    "bench_transfer.iban, bench_transfer.fee FROM bench_payment "
    "LEFT JOIN bench_card ON bench_card.id = bench_payment.id "
    "LEFT JOIN bench_transfer ON bench_transfer.id = bench_payment.id";

  // One text column of the result. The bind entry points into this object, so the object must stay
  // in place while the entry is used.
  struct text_image
  {
    // The longest text stored is 'payment 100000', 14 characters, so these rows fit without the
    // buffer growing.
    std::string buffer = std::string (64, '\0');
    std::size_t size = 0;
    bool truncated = false;

    // Takes the buffer's address and capacity as they are now. Call it again after the buffer is
    // resized, or the entry keeps the old ones.
    void
    bind_to (bind& b)
    {
      b = bind {&buffer[0], bind::text, &size, buffer.size (), nullptr,
                &truncated};
    }

    void
    grow ()
    {
      if (truncated)
        buffer.resize (size);
    }

    // Copies by length, since the buffer may still hold the tail of a longer text from an earlier
    // row.
    void
    to (std::string& s) const {s.assign (buffer.data (), size);}
  };

  void
  BM_polymorphic_query_hand (benchmark::State& state)
  {
    std::unique_ptr<vesk::sqlite::database> db (open ("hand.db"));

    // These are filled by each fetch and have no meaning before the first one succeeds.
    long long id, cents, card_id, transfer_id, fee;
    bool card_null, transfer_null;
    text_image note, number, iban;
    bind rb[8];
    auto bind_all = [&] ()
    {
      rb[0] = bind {&id, bind::integer, nullptr, 0, nullptr, nullptr};
      rb[1] = bind {&cents, bind::integer, nullptr, 0, nullptr, nullptr};
      note.bind_to (rb[2]);
      // The key of a derived table serves as the class mark: the LEFT JOIN yields NULL for it when
      // the payment has no row there. The other columns of that table need no null flag, as they
      // are read only when the key is present.
      rb[3] = bind {&card_id, bind::integer, nullptr, 0, &card_null, nullptr};
      number.bind_to (rb[4]);
      rb[5] = bind {&transfer_id, bind::integer, nullptr, 0, &transfer_null,
                    nullptr};
      iban.bind_to (rb[6]);
      rb[7] = bind {&fee, bind::integer, nullptr, 0, nullptr, nullptr};
    };
    bind_all ();
    binding result (rb, 8);

    for (auto _: state)
    {
      vesk::transaction t (db->begin ());
      vesk::sqlite::connection& c (
        static_cast<vesk::sqlite::connection&> (t.connection ()));
      vesk::sqlite::select_statement st (c, std::string (hand_query), nullptr,
                                         result);
      std::vector<std::shared_ptr<payment>> r;
      st.execute ();
      for (;;)
      {
        vesk::sqlite::select_statement::result x (st.fetch ());
        // The same row is fetched again once the buffers that were too small have grown. The
        // entries are rebound in between, because growing can move a buffer.
        while (x == vesk::sqlite::select_statement::truncated)
        {
          note.grow ();
          number.grow ();
          iban.grow ();
          bind_all ();
          x = st.refetch ();
        }
        // Every other result ends the loop, so a read that stops early shows up in the row check
        // below.
        if (x != vesk::sqlite::select_statement::success)
          break;
        std::shared_ptr<payment> p;
        // Id 4 becomes a card, id 5 a transfer and id 6, with both keys NULL, a plain payment.
        if (!card_null)
        {
          // The object is held by its own class until its extra fields are set, then moved into
          // the base pointer without another reference count change.
          std::shared_ptr<card> k (std::make_shared<card> ());
          number.to (k->number);
          p = std::move (k);
        }
        else if (!transfer_null)
        {
          std::shared_ptr<transfer> k (std::make_shared<transfer> ());
          iban.to (k->iban);
          k->fee = fee;
          p = std::move (k);
        }
        else
          p = std::make_shared<payment> ();
        p->id = id;
        p->cents = cents;
        note.to (p->note);
        r.push_back (std::move (p));
      }
      st.free_result ();
      if (!as_expected (r, static_cast<std::size_t> (payments)))
        state.SkipWithError ("rows missing");
      benchmark::DoNotOptimize (r);
      t.commit ();
    }
    state.SetItemsProcessed (state.iterations () * payments);
  }
  BENCHMARK (BM_polymorphic_query_hand)->Unit (benchmark::kMillisecond);
}

int
main (int argc, char** argv)
{
  // The names are plain strings and must match the registered functions, which the compiler does
  // not check.
  return vesk_bench::run (
    argc, argv,
    {{"BM_polymorphic_query_mapping", "BM_polymorphic_query_hand", 1.3}});
}
