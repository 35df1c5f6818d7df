// A queue of prepared statements with their parameters, run in one
// pipeline, results matched back in order.
//
// add () binds a statement's parameters from its image at once and keeps a
// copy of their values, so that the image may be loaded with the next
// object's values before the statement ran. run () sends every queued
// statement on libpq's pipeline mode, in the order they were added, behind
// the connection's deferred BEGIN (in the same pipeline; a BEGIN that fails
// is the first statement's failure and leaves the connection broken), and
// reads their results as they arrive;
// each wait is bounded as database::timeout says.
//
// A statement that fails aborts the transaction on the server: the failure
// is recorded in mex at the position given to add (), as fatal, and no
// later statement is applied (each of them is reported to the tracer as
// failed with the same exception). A connection lost on the way records
// vesk::connection_lost, fatal, at the position of the oldest statement
// whose result did not come; nothing of the transaction is committed then.
// After run () the queue is empty and rows (k) tells what statement k (in
// the order of add) changed or returned.
//
//   vesk::pgsql::statement_queue q (c);
//   upd.load (object_1); q.add (upd, 0);
//   upd.load (object_2); q.add (upd, 1);
//   vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
//   q.run (mex);                  // one round trip for both
//   bool found_2 (q.rows (1) == 1);
//
// A queued statement must outlive the queue's next run () or clear ().
#ifndef VESK_PGSQL_STATEMENT_QUEUE_HPP
#define VESK_PGSQL_STATEMENT_QUEUE_HPP

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <vesk/exceptions.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/statement.hpp>

namespace vesk
{
  namespace pgsql
  {
    class VESK_PGSQL_EXPORT statement_queue
    {
    public:
      explicit statement_queue (pgsql::connection& c);

      statement_queue (const statement_queue&) = delete;
      statement_queue& operator= (const statement_queue&) = delete;

      // Reads st's parameters from its image now and queues its execution,
      // failures to be recorded at position. st must belong to the queue's
      // connection and be non-empty. Prepares st first when the session
      // does not have it (a round trip; the server's refusal throws and
      // nothing is queued). On a broken connection, throws as its
      // statements do.
      void
      add (statement& st, std::size_t position);

      std::size_t
      size () const {return entries_.size ();}

      bool
      empty () const {return entries_.empty ();}

      // Runs the queued statements as the header says; returns the number
      // that succeeded. A tracer's exception from the report of a start
      // stops the sending: what was sent runs to its end, then the
      // exception passes on.
      std::size_t
      run (vesk::multiple_exceptions& mex);

      // After run (): the rows statement k changed (or returned, for a
      // query); -1 when it failed or was not applied.
      long long
      rows (std::size_t k) const {return rows_[k];}

      // After run (): the failure it recorded in mex, as thrown (null
      // when none), and the index of its statement in the order of add.
      std::exception_ptr
      failure () const {return failure_;}

      std::size_t
      failed_at () const {return failed_at_;}

      // Forgets the queued statements without running them.
      void
      clear ();

    private:
      class runner;

      struct entry
      {
        statement* st;
        std::size_t position;
        std::size_t param;  // index of its first parameter in lengths_
        std::size_t offset; // of its first value in bytes_
      };

      pgsql::connection& c_;
      std::vector<entry> entries_;
      std::vector<int> lengths_; // per parameter of every entry; -1: NULL
      std::string bytes_;        // the values, one after the other
      std::vector<long long> rows_;
      std::exception_ptr failure_;
      std::size_t failed_at_ = 0;
    };
  }
}

#endif // VESK_PGSQL_STATEMENT_QUEUE_HPP
