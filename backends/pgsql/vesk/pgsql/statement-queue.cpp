#include <vesk/pgsql/statement-queue.hpp>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>

#include <vesk/tracer.hpp>
#include <vesk/details/assert.hpp>

#include <vesk/pgsql/details/pipeline.hpp>
#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    statement_queue::
    statement_queue (pgsql::connection& c)
        : c_ (c)
    {
    }

    void statement_queue::
    add (statement& st, std::size_t position)
    {
      VESK_ASSERT (&st.conn_ == &c_ && !st.empty ());
      if (c_.broken ())
        translate_broken (c_, st.text_.c_str ());

      // PQprepare cannot run inside the pipeline: the statement is
      // prepared now, outside of it.
      st.ensure_prepared ();
      st.bind_param ();

      std::size_t n (st.types_.size ());
      entries_.push_back (entry {&st, position, lengths_.size (), bytes_.size ()});
      for (std::size_t i (0); i != n; ++i)
      {
        const char* v (st.values_[i]);
        int l (v != nullptr ? st.lengths_[i] : -1);
        lengths_.push_back (l);
        if (l > 0)
          bytes_.append (v, static_cast<std::size_t> (l));
      }
    }

    void statement_queue::
    clear ()
    {
      entries_.clear ();
      lengths_.clear ();
      bytes_.clear ();
    }

    // One run of the queue. Statements are queued in libpq's output
    // buffer, which goes out as it fills and every read_every statements;
    // the results that arrived are parsed as the sending goes on, so that
    // the server never waits on a full socket for a client that only
    // writes. One synchronisation ends the pipeline: after a failure the
    // server skips everything up to it.
    class statement_queue::runner
    {
    public:
      runner (statement_queue& q, vesk::multiple_exceptions& mex)
          : q_ (q), c_ (q.c_), h_ (q.c_.handle ()), mex_ (mex),
            n_ (q.entries_.size ())
      {
      }

      std::size_t
      run ();

    private:
      static const std::size_t read_every = 64;

      bool
      start ();

      bool
      send (std::size_t k);

      void
      read_ready ();

      void
      take (std::size_t k, PGresult* r);

      void
      fail (std::size_t k, PGresult* r);

      void
      end_trace (std::size_t rows, std::exception_ptr e);

      std::size_t
      finish ();

      statement_queue& q_;
      pgsql::connection& c_;
      PGconn* h_;
      vesk::multiple_exceptions& mex_;
      std::size_t n_;

      std::vector<const char*> values_; // of the statement being sent
      const char* begin_ = nullptr; // a deferred BEGIN, sent first
      bool begin_due_ = false;   // its result is not read yet
      bool begin_read_ = false;  // its result was, its end not yet
      std::size_t sent_ = 0;
      std::size_t read_ = 0;     // statements whose results ended
      bool current_ = false;     // statement read_ returned a result
      bool synced_ = false;      // the synchronisation was sent
      bool sync_read_ = false;   // and its result read
      std::size_t done_ = 0;     // statements that succeeded

      bool failed_ = false;
      bool lost_ = false;
      std::exception_ptr foreign_;
      std::exception_ptr fatal_;

      vesk::tracer* tracer_ = nullptr;
      std::deque<vesk::execution_trace> traces_;
    };

    std::size_t statement_queue::runner::
    run ()
    {
      q_.rows_.assign (n_, -1);
      q_.failure_ = nullptr;
      if (n_ == 0 || !start ())
        return finish ();

      {
        pipeline_mode mode (c_, q_.entries_[0].st->text_.c_str ());

        if (begin_ != nullptr)
        {
          if (PQsendQueryParams (h_, begin_, 0, nullptr, nullptr, nullptr,
                                 nullptr, 0))
            begin_due_ = true;
          else
          {
            // The transaction would not have begun: nothing else may run
            // on the session.
            c_.mark_broken ();
            lost_ = true;
          }
        }

        while (sent_ != n_ && !lost_ && !foreign_)
        {
          if (!send (sent_))
            break;
          ++sent_;

          if (sent_ % read_every == 0)
          {
            if (PQflush (h_) < 0 || !PQconsumeInput (h_))
              lost_ = true;
            else
              read_ready ();
          }
        }

        if (!lost_)
        {
          if (PQpipelineSync (h_))
            synced_ = true;
          else
            lost_ = true;
        }

        while (!lost_ && !sync_read_)
        {
          int f (PQflush (h_));
          if (f < 0)
          {
            lost_ = true;
            break;
          }
          read_ready ();
          if (lost_ || sync_read_)
            break;
          if ((f == 1 || PQisBusy (h_)) && !wait_socket (c_, f == 1))
            lost_ = true;
        }

        if (!lost_ && !mode.leave ())
          lost_ = true;
      }

      return finish ();
    }

    bool statement_queue::runner::
    start ()
    {
      const char* text (q_.entries_[0].st->text_.c_str ());
      try
      {
        if (c_.broken ())
          translate_broken (c_, text);
        // The statements were prepared when queued, but a session that
        // changed since (a new generation) has lost them.
        for (const entry& e: q_.entries_)
          e.st->ensure_prepared ();
        // A deferred BEGIN goes in the same pipeline, first.
        begin_ = c_.begin_pending ();
        c_.drop_begin ();
      }
      catch (const vesk::exception& e)
      {
        mex_.insert (q_.entries_[0].position, e, true);
        q_.failure_ = std::current_exception ();
        q_.failed_at_ = 0;
        failed_ = true;
        lost_ = c_.broken ();
        return false;
      }

      tracer_ = c_.tracer_in_effect ();
      return true;
    }

    bool statement_queue::runner::
    send (std::size_t k)
    {
      const entry& e (q_.entries_[k]);
      statement& st (*e.st);

      try
      {
        if (tracer_ == nullptr)
        {
          vesk::execution_trace counted;
          st.trace_execute (counted);
        }
        else
        {
          traces_.emplace_back ();
          st.trace_execute (traces_.back ());
        }
      }
      catch (...)
      {
        if (!traces_.empty () && !traces_.back ().running ())
          traces_.pop_back ();
        foreign_ = std::current_exception ();
        return false;
      }

      int n (static_cast<int> (st.types_.size ()));
      const int* l (n != 0 ? &q_.lengths_[e.param] : nullptr);
      values_.resize (static_cast<std::size_t> (n));
      const char* at (q_.bytes_.data () + e.offset);
      for (int i (0); i != n; ++i)
      {
        values_[static_cast<std::size_t> (i)] = l[i] >= 0 ? at : nullptr;
        if (l[i] > 0)
          at += l[i];
      }

      const char* const* v (n != 0 ? values_.data () : nullptr);
      const int* f (n != 0 ? st.formats_.data () : nullptr);
      bool ok (st.named_
               ? PQsendQueryPrepared (h_, st.name_.c_str (), n, v, l, f, 1)
               : PQsendQueryParams (h_, st.text_.c_str (), n,
                                    n != 0 ? st.types_.data () : nullptr, v,
                                    l, f, 1));
      if (ok)
        return true;

      if (PQstatus (h_) == CONNECTION_BAD)
        lost_ = true;
      else
        fail (k, nullptr);
      end_trace (0, fatal_);
      return false;
    }

    void statement_queue::runner::
    read_ready ()
    {
      while (!sync_read_ && (read_ != sent_ || synced_ || begin_due_) &&
             !PQisBusy (h_))
      {
        PGresult* x (PQgetResult (h_));

        if (begin_due_)
        {
          if (x == nullptr)
          {
            begin_due_ = !begin_read_;
            continue;
          }
          result_ptr b (x);
          begin_read_ = true;
          if (PQresultStatus (x) != PGRES_COMMAND_OK)
          {
            // No transaction began, and what was sent behind the BEGIN is
            // not run: the failure is the first statement's, and the
            // session is given up, so that nothing runs outside the
            // transaction the caller believes open.
            fail (0, x);
            c_.mark_broken ();
          }
          continue;
        }

        if (x == nullptr)
        {
          // The end of the oldest statement's results.
          if (current_)
          {
            ++read_;
            current_ = false;
          }
          continue;
        }

        result_ptr r (x);
        if (PQresultStatus (x) == PGRES_PIPELINE_SYNC)
        {
          sync_read_ = true;
          return;
        }

        // A query's further results (none for the statements queued)
        // belong to the same statement.
        if (!current_)
        {
          current_ = true;
          take (read_, x);
        }

        if (PQstatus (h_) == CONNECTION_BAD)
        {
          lost_ = true;
          return;
        }
      }
    }

    void statement_queue::runner::
    take (std::size_t k, PGresult* r)
    {
      switch (PQresultStatus (r))
      {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        {
          bool query (PQresultStatus (r) == PGRES_TUPLES_OK);
          long long n (query ? PQntuples (r)
                             : std::strtoll (PQcmdTuples (r), nullptr, 10));
          q_.rows_[k] = n;
          ++done_;
          if (!traces_.empty ())
          {
            traces_.front ().finish (static_cast<std::size_t> (n), query);
            traces_.pop_front ();
          }
          break;
        }
      case PGRES_PIPELINE_ABORTED:
        // Not run: an earlier statement failed.
        end_trace (0, fatal_);
        break;
      default:
        fail (k, r);
        end_trace (0, fatal_);
        break;
      }
    }

    void statement_queue::runner::
    fail (std::size_t k, PGresult* r)
    {
      if (failed_)
        return;

      failed_ = true;
      const entry& e (q_.entries_[k]);
      // The statement must be prepared again at its next use when the
      // session no longer has it.
      if (r != nullptr && PQresultStatus (r) == PGRES_FATAL_ERROR)
        e.st->stale (r);
      try
      {
        translate_error (c_, r, e.st->text_.c_str ());
      }
      catch (const vesk::exception& x)
      {
        mex_.insert (e.position, x, true);
        fatal_ = std::current_exception ();
        q_.failure_ = fatal_;
        q_.failed_at_ = k;
      }
      catch (...)
      {
        fatal_ = std::current_exception ();
        if (!foreign_)
          foreign_ = fatal_;
      }
      lost_ = lost_ || c_.broken ();
    }

    void statement_queue::runner::
    end_trace (std::size_t rows, std::exception_ptr e)
    {
      if (traces_.empty ())
        return;

      traces_.front ().finish (rows, false, std::move (e));
      traces_.pop_front ();
    }

    std::size_t statement_queue::runner::
    finish ()
    {
      // A lost connection: what was in flight has an unknown outcome and
      // the transaction is gone with the session. The loss is recorded at
      // the oldest statement whose result did not come.
      if (lost_ && !failed_)
      {
        std::size_t k (read_ + (current_ ? 1 : 0));
        if (k >= n_)
          k = n_ - 1;
        fail (k, nullptr);
      }

      while (!traces_.empty ())
        end_trace (0, fatal_);

      q_.clear ();

      if (foreign_)
        std::rethrow_exception (foreign_);

      VESK_ASSERT (failed_ ? mex_.fatal () || fatal_ : done_ == n_);
      return done_;
    }

    std::size_t statement_queue::
    run (vesk::multiple_exceptions& mex)
    {
      return runner (*this, mex).run ();
    }
  }
}
