#include <vesk/pgsql/connection.hpp>

#include <poll.h>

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
    }

    connection::
    connection (connection_factory& f)
        : vesk::connection (f), db_ (f.database ()), handle_ (nullptr),
          cancel_ (nullptr), broken_ (false), discard_ (false),
          cancel_sent_ (false), prefix_ (random_prefix (this)),
          statement_counter_ (0),
          generation_ (0), sequence_ (db_.schema_version_sequence ()),
          pending_begin_ (nullptr)
    {
      handle_ = PQconnectdb (f.conninfo ().c_str ());

      if (handle_ == nullptr)
        throw std::bad_alloc ();

      if (PQstatus (handle_) != CONNECTION_OK)
      {
        std::string m (PQerrorMessage (handle_));
        close ();
        translate_connect_error (m);
      }

      PQsetNoticeReceiver (handle_, &receive_notice, this);
      cancel_ = PQgetCancel (handle_);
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
      if (cancel_ != nullptr)
      {
        PQfreeCancel (cancel_);
        cancel_ = nullptr;
      }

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

      pgsql::tracer* t (dynamic_cast<pgsql::tracer*> (c.tracer_in_effect ()));
      if (t == nullptr)
        return;

      auto field = [r] (int f)
      {
        const char* v (PQresultErrorField (r, f));
        return v != nullptr ? v : "";
      };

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

    std::size_t connection::
    execute (const char* text, std::size_t length)
    {
      if (broken_)
        throw vesk::connection_lost ();

      std::string s (text, length);

      if (vesk::tracer* t = tracer_in_effect ())
        t->execute (*this, s.c_str ());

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

      if (!PQsendQuery (handle_, sent.empty () ? s.c_str () : sent.c_str ()))
        translate_error (*this, nullptr, s.c_str ());

      // Every statement's result comes back; the first error is the one
      // to report once the rest are drained.
      std::size_t n (0);
      result_ptr error;
      while (PGresult* r = PQgetResult (handle_))
      {
        result_ptr p (r);
        switch (PQresultStatus (r))
        {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
          {
            const char* c (PQcmdTuples (r));
            if (*c != '\0')
              n += std::stoull (c);
            break;
          }
        case PGRES_EMPTY_QUERY:
          break;
        case PGRES_COPY_IN:
        case PGRES_COPY_BOTH:
          // COPY FROM STDIN has no data here: end it as failed.
          PQputCopyEnd (handle_, "COPY FROM STDIN needs copy_in");
          break;
        case PGRES_COPY_OUT:
          {
            char* b (nullptr);
            while (PQgetCopyData (handle_, &b, 0) > 0)
              PQfreemem (b);
            break;
          }
        default:
          if (!error)
            error = std::move (p);
          break;
        }
      }

      if (error || PQstatus (handle_) == CONNECTION_BAD)
        translate_error (*this, error.get (), s.c_str ());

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

      char e[256];
      if (!PQcancel (cancel_, e, sizeof (e)))
      {
        cancel_sent_.store (false);
        return false;
      }

      return true;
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
        if (vesk::tracer* t = tracer_in_effect ())
          t->execute (*this, "DEALLOCATE ALL");

        result_ptr r (PQexec (handle_, "DEALLOCATE ALL"));
        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
          translate_error (*this, r.get (), "DEALLOCATE ALL");

        ++generation_;
        sequence_ = s;
        clear_prepared_map ();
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
        result_ptr r (PQexec (handle_, text.c_str ()));
        if (PQstatus (handle_) == CONNECTION_BAD)
          translate_error (*this, r.get (), text.c_str ());
      }
    }

    void connection::
    defer_begin (const char* text)
    {
      if (broken_)
        throw vesk::connection_lost ();

      prepare_begin ();

      // Traced now, where an immediate BEGIN would run.
      if (vesk::tracer* t = tracer_in_effect ())
        t->execute (*this, text);

      pending_begin_ = text;
    }

    void connection::
    send_begin ()
    {
      const char* text (pending_begin_);
      if (text == nullptr)
        return;

      pending_begin_ = nullptr;
      result_ptr r (PQexec (handle_, text));
      if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK ||
          PQstatus (handle_) == CONNECTION_BAD)
        translate_error (*this, r.get (), text);
    }

    std::string connection::
    execute_control (const char* text, bool begin)
    {
      if (broken_)
        throw vesk::connection_lost ();

      if (begin)
        prepare_begin ();

      // A tracer that throws stops the statement, except a ROLLBACK, which
      // must never leave a transaction open.
      std::exception_ptr traced;
      if (vesk::tracer* t = tracer_in_effect ())
      {
        try
        {
          t->execute (*this, text);
        }
        catch (...)
        {
          if (std::strcmp (text, "ROLLBACK") != 0)
            throw;
          traced = std::current_exception ();
        }
      }

      result_ptr r (PQexec (handle_, text));
      if (traced)
        std::rethrow_exception (traced);
      if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK ||
          PQstatus (handle_) == CONNECTION_BAD)
        translate_error (*this, r.get (), text);

      return PQcmdStatus (r.get ());
    }
  }
}
