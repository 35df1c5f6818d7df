// COPY ... FROM STDIN in PostgreSQL's binary format: copy_in.
#include <vesk/pgsql/statement.hpp>

#include <cstdint>
#include <string>

#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/wait.hpp>
#include <vesk/pgsql/details/wire.hpp>
#include <vesk/pgsql/error.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      using namespace wire;

      // One COPY in progress. Rows are encoded into a buffer that goes to
      // libpq every flush_at bytes. A COPY that is not finished (what fill
      // throws, a failed send) is ended with an error by the destructor,
      // which reads its results, so that the connection can run the next
      // statement.
      class copy_writer
      {
      public:
        copy_writer (pgsql::connection& c, const binding& image)
            : c_ (c), h_ (c.handle ()), image_ (image), fields_ (0),
              open_ (false), sent_ (true)
        {
          for (const bind* p (image.bind), *e (p + image.count); p != e; ++p)
            if (p->buffer != nullptr)
              ++fields_;

          buf_.reserve (flush_at + 1024);
        }

        ~copy_writer ()
        {
          if (!open_)
            return;

          PQputCopyEnd (h_, "the row could not be filled");
          while (PGresult* r = next_result (c_))
            PQclear (r);
        }

        copy_writer (const copy_writer&) = delete;
        copy_writer& operator= (const copy_writer&) = delete;

        // Starts the COPY of text; throws the server's error.
        void
        start (const std::string& text)
        {
          c_.flush_held ();
          result_ptr r (exec (c_, text.c_str ()));
          if (PQresultStatus (r.get ()) != PGRES_COPY_IN)
            translate_error (c_, r.get (), text.c_str ());

          open_ = true;
          buf_.append ("PGCOPY\n\377\r\n\0", 11);
          buf_.append (8, '\0'); // flags, header extension length
        }

        // Whether libpq took everything so far.
        bool
        sending () const {return sent_;}

        // Encodes the image's present entries as one row.
        void
        append_row ()
        {
          put (fields_, 2);
          for (const bind* p (image_.bind), *e (p + image_.count); p != e;
               ++p)
            if (p->buffer != nullptr)
              append_field (*p);

          if (buf_.size () >= flush_at)
            send_buffer ();
        }

        // Ends the COPY; returns the number of rows loaded, or throws the
        // server's error.
        std::size_t
        finish (const std::string& text)
        {
          put (0xffff, 2);
          send_buffer ();
          if (sent_)
            sent_ = PQputCopyEnd (h_, nullptr) == 1;

          // The outcome, then the end of the results.
          result_ptr r (next_result (c_));
          while (PGresult* x = next_result (c_))
            PQclear (x);
          open_ = false;

          if (!sent_ || PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
            translate_error (c_, r.get (), text.c_str ());

          const char* k (PQcmdTuples (r.get ()));
          return *k != '\0' ? std::stoull (k) : 0;
        }

      private:
        static const std::size_t flush_at = 1 << 16;

        void
        put (std::uint64_t v, int bytes)
        {
          char b[8];
          put_be (b, v, bytes);
          buf_.append (b, static_cast<std::size_t> (bytes));
        }

        // The field's length and value: fixed-size values in one piece,
        // encoded straight behind their length.
        void
        append_field (const bind& b)
        {
          char f[12];
          const char* v;
          int len;
          encode_value (b, f + 4, wide_, v, len);
          put_be (f, v == nullptr ? 0xffffffffu
                                  : static_cast<std::uint32_t> (len),
                  4);
          if (v == nullptr)
            buf_.append (f, 4);
          else if (v == f + 4)
            buf_.append (f, 4 + static_cast<std::size_t> (len));
          else
          {
            buf_.append (f, 4);
            buf_.append (v, static_cast<std::size_t> (len));
          }
        }

        void
        send_buffer ()
        {
          // Queued in libpq's buffer, then sent before the next rows are
          // encoded, so that the buffer holds one piece at a time.
          if (sent_)
            sent_ = PQputCopyData (h_, buf_.data (),
                                   static_cast<int> (buf_.size ())) == 1 &&
                    flush_output (c_);
          buf_.clear ();
        }

        pgsql::connection& c_;
        PGconn* h_;
        const binding& image_;
        std::size_t fields_;
        std::string buf_;
        std::string wide_;
        bool open_; // COPY IN started and not yet ended
        bool sent_;
      };
    }

    std::size_t
    copy_in (pgsql::connection& c,
             const std::string& target,
             const binding& image,
             std::size_t n,
             void (*fill) (void*, std::size_t),
             void* arg)
    {
      std::string text ("COPY " + target + " FROM STDIN (FORMAT binary)");

      if (c.broken ())
        translate_broken (c, text.c_str ());

      vesk::execution_trace trace;
      trace.start (c.tracer_in_effect (), c, text.c_str ());

      try
      {
        c.send_begin ();

        copy_writer w (c, image);
        w.start (text);

        for (std::size_t i (0); i != n && w.sending (); ++i)
        {
          fill (arg, i);
          w.append_row ();
        }

        std::size_t r (w.finish (text));
        trace.finish (r, false);
        return r;
      }
      catch (...)
      {
        trace.fail ();
        throw;
      }
    }
  }
}
