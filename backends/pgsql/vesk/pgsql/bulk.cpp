// The pipelined bulk insert: insert_statement::execute (n, fill, arg, mex).
#include <vesk/pgsql/statement.hpp>

#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include <vesk/tracer.hpp>
#include <vesk/details/assert.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/pipeline.hpp>
#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    // One bulk insert. Rows are queued in libpq's output buffer and go
    // out as it fills and every read_every rows, with a synchronisation
    // every batch_size rows and at most two batches in flight; queuing
    // pauses while the socket does not take more. Results are parsed as
    // they arrive, and the client waits on the socket only while libpq has
    // no whole result to give (or output is left). Sending and reading go on together: a writer that
    // sends everything before it reads deadlocks once the server's
    // replies fill the socket buffer.
    //
    // What fill or the tracer throws stops the sending; the rows already
    // sent run to their end and their outcomes are recorded before the
    // exception passes on. A failure of the server's stops it too, and
    // is fatal: the transaction is aborted from that element on.
    //
    // Each row is an execution of its own for the tracer, from its sending
    // to its result; a row that the failure aborted, or whose result never
    // came, ends with the fatal failure.
    class insert_statement::bulk_insert
    {
    public:
      bulk_insert (insert_statement& st,
                   std::size_t n,
                   void (*fill) (void*, std::size_t),
                   void* arg,
                   vesk::multiple_exceptions& mex)
          : st_ (st), c_ (st.conn_), h_ (st.conn_.handle ()), n_ (n),
            fill_ (fill), arg_ (arg), mex_ (mex)
      {
      }

      std::size_t
      run ();

    private:
      // Rows queued between two reads of the socket while sending: one
      // receive call per so many rows keeps the results moving without
      // a system call for each row.
      static const std::size_t read_every = 64;

      static const std::size_t window = 2 * insert_statement::batch_size;

      bool
      start ();

      bool
      stopped () const {return failed_ || foreign_ || lost_;}

      // Nothing is left to send and nothing is due. Nothing due is not the
      // end while rows are left: can_send () is false while the last flush
      // left output, and libpq may have sent that output since (a read
      // flushes first) and read every answer to it.
      bool
      done () const
      {
        return (stopped () || sent_ == n_) && queries_ == 0 && syncs_ == 0;
      }

      // Rows are queued while the window has room and the socket took
      // what was flushed last: queuing more behind a full socket would
      // only make libpq try to write (and read) again at every row.
      bool
      can_send () const
      {
        return !stopped () && sent_ != n_ && queries_ < window && !blocked_;
      }

      void
      send_next ();

      bool
      load (std::size_t i);

      bool
      transmit (std::size_t i);

      void
      sync ();

      void
      pump ();

      bool
      exchange ();

      void
      read_ready ();

      void
      take (std::size_t i, PGresult* r);

      void
      fail (std::size_t i, PGresult* r);

      void
      record_lost ();

      // Ends the oldest row's trace (when a tracer is in effect).
      void
      end_trace (std::size_t rows, std::exception_ptr e);

      std::size_t
      finish ();

      insert_statement& st_;
      pgsql::connection& c_;
      PGconn* h_;
      std::size_t n_;
      void (*fill_) (void*, std::size_t);
      void* arg_;
      vesk::multiple_exceptions& mex_;

      std::size_t inserted_ = 0;
      std::size_t reported_ = 0; // elements recorded in mex, not fatally
      std::size_t sent_ = 0;     // elements handed to libpq (or skipped)
      std::size_t unsynced_ = 0; // queries since the last sync

      std::vector<std::size_t> positions_; // element of each query sent
      std::size_t first_ = 0;    // index into positions_ of the oldest
      std::size_t queries_ = 0;  // sent, results not yet fully read
      std::size_t syncs_ = 0;    // sent, not yet read
      bool current_ = false;     // the oldest query has returned a result

      bool blocked_ = false;     // output left that the socket did not take
      bool failed_ = false;      // a fatal failure: send nothing more
      bool lost_ = false;        // the connection failed
      std::size_t fail_at_ = 0;
      std::exception_ptr foreign_;
      std::exception_ptr fatal_; // the fatal failure, for the tracer

      // With a tracer in effect, the trace of each row sent whose result
      // is not yet read, oldest first.
      vesk::tracer* tracer_ = nullptr;
      std::deque<vesk::execution_trace> traces_;
    };

    std::size_t insert_statement::bulk_insert::
    run ()
    {
      if (!start ())
        return 0;

      {
        pipeline_mode mode (c_, st_.text_.c_str ());

        while (!lost_)
        {
          while (can_send ())
            send_next ();

          if (stopped () || sent_ == n_)
            sync ();

          if (done ())
            break;

          if (!exchange ())
            lost_ = true;
        }

        // A lost connection leaves the modes to the guard, which marks
        // it broken.
        if (!lost_ && !mode.leave ())
          lost_ = true;
      }

      return finish ();
    }

    bool insert_statement::bulk_insert::
    start ()
    {
      // The writes held back go first; their failure is thrown as it is.
      c_.flush_held ();

      if (c_.broken ())
      {
        try
        {
          translate_broken (c_, st_.text_.c_str ());
        }
        catch (const vesk::exception& e)
        {
          mex_.insert (0, e, true);
        }
        mex_.attempted (1);
        return false;
      }

      // PQprepare cannot run inside the pipeline.
      try
      {
        st_.ensure_prepared ();
      }
      catch (const vesk::exception& e)
      {
        mex_.insert (0, e, true);
        mex_.attempted (n_ != 0 ? 1 : 0);
        return false;
      }

      if (n_ == 0)
      {
        mex_.attempted (0);
        return false;
      }

      try
      {
        c_.send_begin ();
      }
      catch (const vesk::exception& e)
      {
        mex_.insert (0, e, true);
        mex_.attempted (1);
        return false;
      }

      positions_.reserve (window + 1);
      tracer_ = c_.tracer_in_effect ();
      return true;
    }

    void insert_statement::bulk_insert::
    send_next ()
    {
      std::size_t i (sent_++);
      if (!load (i) || !transmit (i))
        return;

      if (first_ == positions_.size ())
      {
        positions_.clear ();
        first_ = 0;
      }
      positions_.push_back (i);
      ++queries_;

      if (++unsynced_ == insert_statement::batch_size || sent_ == n_)
        sync ();

      // libpq writes and reads by itself while its buffer fills; what it
      // read is parsed at once, so that no result waits behind a poll.
      if (sent_ % read_every == 0)
        pump ();
      else
        read_ready ();
    }

    bool insert_statement::bulk_insert::
    load (std::size_t i)
    {
      try
      {
        fill_ (arg_, i);
        return true;
      }
      catch (const vesk::exception& e)
      {
        // The element is not sent; the others go on.
        mex_.insert (i, e);
        ++reported_;
      }
      catch (...)
      {
        foreign_ = std::current_exception ();
      }
      return false;
    }

    bool insert_statement::bulk_insert::
    transmit (std::size_t i)
    {
      try
      {
        st_.bind_param ();
        if (tracer_ == nullptr)
        {
          vesk::execution_trace counted;
          st_.trace_execute (counted);
        }
        else
        {
          traces_.emplace_back ();
          st_.trace_execute (traces_.back ());
        }
      }
      catch (...)
      {
        // Not sent, as the tracer's contract has it.
        if (!traces_.empty () && !traces_.back ().running ())
          traces_.pop_back ();
        foreign_ = std::current_exception ();
        return false;
      }

      if (st_.send ())
        return true;

      lost_ = PQstatus (h_) == CONNECTION_BAD;
      if (!lost_)
        fail (i, nullptr);
      else
        sent_ = i; // did not go out: the loss is recorded here at the latest
      return false;
    }

    void insert_statement::bulk_insert::
    sync ()
    {
      if (unsynced_ == 0)
        return;

      if (PQpipelineSync (h_))
        ++syncs_;
      else
        lost_ = true;
      unsynced_ = 0;
    }

    void insert_statement::bulk_insert::
    pump ()
    {
      int f (PQflush (h_));
      if (f < 0 || !PQconsumeInput (h_))
        lost_ = true;
      else
      {
        blocked_ = f == 1;
        read_ready ();
      }
    }

    bool insert_statement::bulk_insert::
    exchange ()
    {
      int f (PQflush (h_));
      if (f < 0)
        return false;
      blocked_ = f == 1;

      // Flushing may have read results: parse them before any wait.
      read_ready ();
      if (lost_)
        return false;

      // Either a whole result is parsed or libpq needs more input; the
      // socket is polled only then (and for writing while output is
      // left). With nothing left to write and nothing due, or room in the
      // window, the next rows go first.
      if (f == 0 &&
          ((queries_ == 0 && syncs_ == 0) || !PQisBusy (h_) || can_send ()))
        return true;

      if (!wait_socket (c_, f == 1))
        return false;

      read_ready ();
      return !lost_;
    }

    void insert_statement::bulk_insert::
    read_ready ()
    {
      while ((queries_ != 0 || syncs_ != 0) && !PQisBusy (h_))
      {
        PGresult* x (PQgetResult (h_));

        if (x == nullptr)
        {
          // The end of the oldest query's results.
          if (queries_ != 0 && current_)
          {
            --queries_;
            ++first_;
            current_ = false;
          }
          continue;
        }

        result_ptr r (x);
        if (PQresultStatus (x) == PGRES_PIPELINE_SYNC)
        {
          --syncs_;
          continue;
        }

        current_ = true;
        take (positions_[first_], x);

        if (PQstatus (h_) == CONNECTION_BAD)
        {
          lost_ = true;
          return;
        }
      }
    }

    void insert_statement::bulk_insert::
    take (std::size_t i, PGresult* r)
    {
      switch (PQresultStatus (r))
      {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
        {
          bool one (PQresultStatus (r) == PGRES_COMMAND_OK
                    ? std::strcmp (PQcmdTuples (r), "0") != 0
                    : PQntuples (r) != 0);
          if (one)
            ++inserted_;
          else
          {
            mex_.insert (i, vesk::object_already_persistent ());
            ++reported_;
          }
          end_trace (one ? 1 : 0, std::exception_ptr ());
          break;
        }
      case PGRES_PIPELINE_ABORTED:
        // Not run: an earlier element failed.
        end_trace (0, fatal_);
        break;
      default:
        // After the first failure the transaction is aborted: a later
        // batch's elements fail for that reason only (25P02) and are
        // covered by the fatal failure.
        fail (i, r);
        end_trace (0, fatal_);
        break;
      }
    }

    void insert_statement::bulk_insert::
    end_trace (std::size_t rows, std::exception_ptr e)
    {
      if (traces_.empty ())
        return;

      traces_.front ().finish (rows, false, std::move (e));
      traces_.pop_front ();
    }

    void insert_statement::bulk_insert::
    fail (std::size_t i, PGresult* r)
    {
      if (failed_)
        return;

      failed_ = true;
      fail_at_ = i;
      try
      {
        translate_error (c_, r, st_.text_.c_str ());
      }
      catch (const vesk::exception& e)
      {
        mex_.insert (i, e, true);
        fatal_ = std::current_exception ();
      }
      catch (...)
      {
        fatal_ = std::current_exception ();
        if (!foreign_)
          foreign_ = fatal_;
      }
      lost_ = lost_ || c_.broken ();
    }

    void insert_statement::bulk_insert::
    record_lost ()
    {
      // What was in flight has an unknown outcome, and the transaction
      // is lost with the connection. The oldest query's outcome is known
      // once its result was taken.
      std::size_t k (first_ + (current_ ? 1 : 0));
      std::size_t i (k < positions_.size () ? positions_[k] : sent_);
      try
      {
        translate_error (c_, nullptr, st_.text_.c_str ());
      }
      catch (const vesk::exception& e)
      {
        mex_.insert (i, e, true);
        fatal_ = std::current_exception ();
      }
      catch (...)
      {
        // Not recorded (out of memory): it passes on instead.
        fatal_ = std::current_exception ();
        if (!foreign_)
          foreign_ = fatal_;
      }
      failed_ = true;
      fail_at_ = i;
    }

    std::size_t insert_statement::bulk_insert::
    finish ()
    {
      if (lost_ && !failed_)
        record_lost ();

      while (!traces_.empty ())
        end_trace (0, fatal_);

      if (foreign_)
        std::rethrow_exception (foreign_);

      // Every element is accounted for: inserted or recorded in mex, or
      // at or past a fatal failure that mex records; a short count never
      // comes without a cause.
      VESK_ASSERT (failed_ ? mex_.fatal () && fail_at_ <= n_ &&
                               inserted_ + reported_ >= fail_at_ &&
                               inserted_ + reported_ <= n_
                           : sent_ == n_ && queries_ == 0 && syncs_ == 0 &&
                               inserted_ + reported_ == n_);

      mex_.attempted (failed_ ? fail_at_ + 1 : n_);
      return inserted_;
    }

    std::size_t insert_statement::
    execute (std::size_t n,
           void (*fill) (void*, std::size_t),
           void* arg,
           vesk::multiple_exceptions& mex)
    {
    return bulk_insert (*this, n, fill, arg, mex).run ();
    }
  }
}
