#include <vesk/pgsql/connection.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include <vesk/exceptions.hpp>
#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/details/wait.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>
#include <vesk/pgsql/statement.hpp>
#include <vesk/pgsql/tracer.hpp>
#include <vesk/pgsql/transaction.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      // Eight hex digits that no other client is likely to pick: names of
      // prepared statements must not meet another client's behind a pooler
      // that shares server sessions.
      std::string
      random_prefix (const void* self)
      {
        std::random_device rd;
        unsigned long long x (rd ());
        x = (x << 32) ^ rd ();
        x ^= static_cast<unsigned long long> (
          std::chrono::steady_clock::now ().time_since_epoch ().count ());
        x ^= reinterpret_cast<std::uintptr_t> (self);
        x ^= x >> 29;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 32;

        char b[16];
        std::snprintf (b, sizeof (b), "v%08x",
                       static_cast<unsigned int> (x & 0xffffffffu));
        return b;
      }

      // libpq's connect_timeout for a time bound: whole seconds, at least
      // 2 (libpq's least), and 30 without a bound, so that no attempt
      // waits for ever on a server that took the connection and stopped.
      std::string
      connect_seconds (std::chrono::milliseconds t)
      {
        long long s (t.count () > 0 ? (t.count () + 999) / 1000 : 30);
        return std::to_string (s < 2 ? 2 : s);
      }

      // The waits for the server that a cancel () of the application's
      // may take without a time bound.
      const std::chrono::seconds unbounded_cancel_wait (30);
    }

    connection::
    connection (connection_factory& f)
        : vesk::connection (f), db_ (f.database ()), handle_ (nullptr),
          broken_ (false), discard_ (false), cancel_sent_ (false),
          transaction_timeout_ (-1), bound_passes_ (0),
          bound_cancel_ (false), prefix_ (random_prefix (this)),
          statement_counter_ (0),
          generation_ (0), sequence_ (db_.schema_version_sequence ()),
          pending_begin_ (nullptr)
    {
      // The string's own connect_timeout, after ours, wins; libpq applies
      // it to each host in turn, so that a hung one is passed over.
      std::string seconds (connect_seconds (db_.timeout ()));
      const char* const keys[] = {"connect_timeout", "dbname", nullptr};
      const char* const values[] = {seconds.c_str (), f.conninfo ().c_str (),
                                    nullptr};
      handle_ = PQconnectdbParams (keys, values, 1);

      if (handle_ == nullptr)
        throw std::bad_alloc ();

      if (PQstatus (handle_) != CONNECTION_OK)
      {
        std::string m (PQerrorMessage (handle_));
        close ();
        translate_connect_error (m);
      }

      // Non-blocking for good: no libpq call waits, every wait is
      // wait_socket's.
      if (PQsetnonblocking (handle_, 1) != 0)
      {
        std::string m (PQerrorMessage (handle_));
        close ();
        translate_connect_error (m);
      }

      PQsetNoticeReceiver (handle_, &receive_notice, this);
      cancel_.reset (PQgetCancel (handle_), &PQfreeCancel);
    }

    connection::
    ~connection ()
    {
      invalidate_results ();
      recycle ();
      clear_prepared_map ();
      close ();
    }

    void connection::
    close () noexcept
    {
      cancel_.reset ();

      if (handle_ != nullptr)
      {
        PQfinish (handle_);
        handle_ = nullptr;
      }
    }

    void connection::
    receive_notice (void* arg, const PGresult* r)
    {
      connection& c (*static_cast<connection*> (arg));

      auto field = [r] (int f)
      {
        const char* v (PQresultErrorField (r, f));
        return v != nullptr ? v : "";
      };

      // An error that arrived while no command ran, which libpq passes on
      // as a notice: a FATAL one ended the session (a server shutting down
      // sends one to each session, idle or not), so that no later call,
      // COMMIT above all, may be taken for one that the session received.
      const char* severity (field (PG_DIAG_SEVERITY_NONLOCALIZED));
      if (std::strcmp (severity, "FATAL") == 0 ||
          std::strcmp (severity, "PANIC") == 0)
        c.mark_broken (field (PG_DIAG_MESSAGE_PRIMARY));

      pgsql::tracer* t (dynamic_cast<pgsql::tracer*> (c.tracer_in_effect ()));
      if (t == nullptr)
        return;

      pgsql::notice n {field (PG_DIAG_SEVERITY_NONLOCALIZED),
                       field (PG_DIAG_SQLSTATE),
                       field (PG_DIAG_MESSAGE_PRIMARY),
                       field (PG_DIAG_MESSAGE_DETAIL)};
      try
      {
        t->notice (c, n);
      }
      catch (...)
      {
        // libpq's callback cannot pass an exception on.
      }
    }

    vesk::transaction_impl* connection::
    begin ()
    {
      return begin (transaction_impl::isolation_default);
    }

    vesk::transaction_impl* connection::
    begin (transaction_impl::isolation_level isolation,
           bool read_only,
           bool deferrable)
    {
      _inc_ref ();
      return new transaction_impl (details::shared_ptr<connection> (this),
                                   isolation, read_only, deferrable, false);
    }

    // Every statement's result comes back; the first error is the one to
    // report once the rest are drained. n receives the rows of every
    // statement, query whether one returned rows.
    static void
    drain_results (connection& c, std::size_t& n, bool& query,
                   const std::string& s)
    {
      result_ptr error;
      while (PGresult* r = next_result (c))
      {
        result_ptr p (r);
        switch (PQresultStatus (r))
        {
        case PGRES_TUPLES_OK:
          query = true;
          [[fallthrough]];
        case PGRES_COMMAND_OK:
          {
            const char* count (PQcmdTuples (r));
            if (*count != '\0')
              n += std::stoull (count);
            break;
          }
        case PGRES_EMPTY_QUERY:
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_BOTH:
          // COPY FROM STDIN has no data here: end it as failed.
          PQputCopyEnd (c.handle (), "COPY FROM STDIN needs copy_in");
          break;
        case PGRES_COPY_OUT:
          for (;;)
          {
            char* b (nullptr);
            int k (PQgetCopyData (c.handle (), &b, 1));
            if (k > 0)
              PQfreemem (b);
            else if (k != 0 || !wait_socket (c, false, false))
              break;
          }
          break;
        default:
          if (!error)
            error = std::move (p);
          break;
        }
      }

      if (error || PQstatus (c.handle ()) == CONNECTION_BAD)
        translate_error (c, error.get (), s.c_str ());
    }

    std::size_t connection::
    execute (const char* text, std::size_t length)
    {
      std::string s (text, length);

      if (broken_)
        translate_broken (*this, s.c_str ());
      flush_held ();

      vesk::execution_trace trace;
      trace.start (tracer_in_effect (), *this, s.c_str ());

      // A deferred BEGIN travels in the same message; its result (no
      // count) comes first.
      std::string sent;
      if (pending_begin_ != nullptr)
      {
        sent = pending_begin_;
        sent += ";\n";
        sent += s;
        pending_begin_ = nullptr;
      }

      std::size_t n (0);
      bool query (false);
      try
      {
        if (!PQsendQuery (handle_,
                          sent.empty () ? s.c_str () : sent.c_str ()))
          translate_error (*this, nullptr, s.c_str ());

        drain_results (*this, n, query, s);
      }
      catch (...)
      {
        trace.fail (n, query);
        throw;
      }

      trace.finish (n, query);
      return n;
    }

    bool connection::
    closed_by_server ()
    {
      if (broken_)
        return true;

      pollfd p;
      p.fd = PQsocket (handle_);
      p.events = POLLIN | POLLRDHUP;
      p.revents = 0;

      if (p.fd < 0 || poll (&p, 1, 0) != 0)
      {
        mark_broken ();
        return true;
      }

      return false;
    }

    bool connection::
    cancel ()
    {
      if (cancel_ == nullptr)
        return false;

      cancel_sent_.store (true);

      std::chrono::milliseconds t (timeout ());
      if (!request_cancel (t.count () > 0 ? t : unbounded_cancel_wait))
      {
        cancel_sent_.store (false);
        return false;
      }

      return true;
    }

    bool connection::
    request_cancel (std::chrono::milliseconds bound) noexcept
    {
      return deliver_cancel (cancel_, bound);
    }

    std::chrono::milliseconds connection::
    timeout () const
    {
      return transaction_timeout_.count () >= 0 ? transaction_timeout_
                                                : db_.timeout ();
    }

    void connection::
    mark_broken (const std::string& why) noexcept
    {
      broken_ = discard_ = true;
      if (!broken_reason_.empty ())
        return;

      try
      {
        if (!why.empty ())
          broken_reason_ = why;
        else
        {
          const char* m (handle_ != nullptr ? PQerrorMessage (handle_) : "");
          broken_reason_ = m;
          while (!broken_reason_.empty () &&
                 (broken_reason_.back () == '\n' ||
                  broken_reason_.back () == ' '))
            broken_reason_.pop_back ();
        }
      }
      catch (...)
      {
        // Without memory for the cause the connection is broken all the
        // same.
      }
    }

    void connection::
    abandon (const std::string& why) noexcept
    {
      mark_broken (why);

      // Reading a socket shut down finds its end: libpq marks the
      // connection bad and every later call returns at once.
      int fd (PQsocket (handle_));
      if (fd >= 0)
        shutdown (fd, SHUT_RDWR);
      for (int i (0); i != 8 && PQstatus (handle_) != CONNECTION_BAD; ++i)
        PQconsumeInput (handle_);
    }

    std::string connection::
    statement_name ()
    {
      std::string r (prefix_);
      r += '_';
      r += std::to_string (++statement_counter_);
      return r;
    }

    void connection::
    deallocate_later (const std::string& name)
    {
      if (!broken_)
        pending_deallocations_.push_back (name);
    }

    void connection::
    prepare_begin ()
    {
      // A migration through vesk raised the database's sequence: the
      // statements prepared before it may have plans for the old schema.
      unsigned int s (db_.schema_version_sequence ());
      if (s != sequence_)
      {
        pending_deallocations_.clear ();
        vesk::execution_trace trace;
        trace.start (tracer_in_effect (), *this, "DEALLOCATE ALL");

        result_ptr r (exec (*this, "DEALLOCATE ALL"));
        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
        {
          try
          {
            translate_error (*this, r.get (), "DEALLOCATE ALL");
          }
          catch (...)
          {
            trace.fail ();
            throw;
          }
        }
        trace.finish (0, false);

        ++generation_;
        sequence_ = s;
        evict_prepared_map ();
      }

      if (!pending_deallocations_.empty ())
      {
        std::string text;
        for (const std::string& n: pending_deallocations_)
        {
          text += "DEALLOCATE \"";
          text += n;
          text += "\";";
        }
        pending_deallocations_.clear ();

        // A name that the session no longer knows (a pooler swapped it) is
        // no reason to fail the transaction.
        result_ptr r (exec (*this, text.c_str ()));
        if (PQstatus (handle_) == CONNECTION_BAD)
          translate_error (*this, r.get (), text.c_str ());
      }
    }

    void connection::
    defer_begin (const char* text)
    {
      if (broken_)
        translate_broken (*this, text);

      prepare_begin ();

      // Traced (and counted) now, where an immediate BEGIN would run; it
      // fails, if at all, with the statement that it travels with.
      vesk::execution_trace trace;
      trace.start (tracer_in_effect (), *this, text);
      trace.finish (0, false);

      pending_begin_ = text;
    }

    void connection::
    send_begin ()
    {
      const char* text (pending_begin_);
      if (text == nullptr)
        return;

      pending_begin_ = nullptr;
      result_ptr r (exec (*this, text));
      if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK ||
          PQstatus (handle_) == CONNECTION_BAD)
        translate_error (*this, r.get (), text);
    }

    std::string connection::
    execute_control (const char* text, bool begin)
    {
      if (broken_)
        translate_broken (*this, text);

      if (begin)
        prepare_begin ();

      // A tracer that throws stops the statement, except a ROLLBACK, which
      // must never leave a transaction open.
      vesk::execution_trace trace;
      std::exception_ptr traced;
      try
      {
        trace.start (tracer_in_effect (), *this, text);
      }
      catch (...)
      {
        if (std::strcmp (text, "ROLLBACK") != 0)
          throw;
        traced = std::current_exception ();
        db_.statistics ().count_execution ();
      }

      result_ptr r (exec (*this, text));
      if (traced)
        std::rethrow_exception (traced);
      if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK ||
          PQstatus (handle_) == CONNECTION_BAD)
      {
        try
        {
          translate_error (*this, r.get (), text);
        }
        catch (...)
        {
          trace.fail ();
          throw;
        }
      }

      trace.finish (0, false);
      return PQcmdStatus (r.get ());
    }
  }
}
