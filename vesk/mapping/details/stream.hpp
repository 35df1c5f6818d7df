// The reading of a streamed query (m::stream): its rows a chunk at a time,
// each chunk's objects completed together by the batch loader.
#ifndef VESK_MAPPING_DETAILS_STREAM_HPP
#define VESK_MAPPING_DETAILS_STREAM_HPP

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Whether the backend's traits read a stream through a server-side
      // cursor (cursor_streams true): the rows come a FETCH at a time, so
      // that other statements can run between them. Otherwise the query's
      // own statement is read row by row, other statements running beside
      // it (SQLite's step).
      template <class Tr, class = void>
      struct cursor_streams: std::false_type
      {
      };

      template <class Tr>
      struct cursor_streams<Tr, std::void_t<decltype (Tr::cursor_streams)>>
          : std::bool_constant<Tr::cursor_streams>
      {
      };

      // The most rows a stream holds at once: read, completed, then handed
      // out one by one.
      inline constexpr std::size_t stream_chunk = batch_limit;

      // The cursors' names, distinct in the process.
      inline std::string
      cursor_name ()
      {
        static std::atomic<unsigned long long> n (0);
        return "vesk_stream_" + std::to_string (++n);
      }

      template <class T>
      struct stream_base
      {
        virtual ~stream_base () = default;

        // The next object, null at the end.
        virtual std::shared_ptr<T>
        next () = 0;

        virtual void
        close () noexcept = 0;
      };

      template <class T, class Tr>
      class stream_state: public stream_base<T>
      {
      public:
        typedef query_entry<T, Tr> entry;
        typedef typename Tr::select_statement select_statement;

        stream_state (vesk::database& db, const vesk::query_base& q)
            : db_ (db), t_ (&vesk::transaction::current ()),
              e_ (new entry (Tr::connection (db), q)), reader_ (db)
        {
          if constexpr (cursor_streams<Tr>::value)
          {
            // The query's processed text, its parameters bound as they
            // are for it, in a cursor of the transaction.
            std::string name (cursor_name ());
            std::string quoted (1, Tr::quote_open);
            quoted += name;
            quoted += Tr::quote_close;
            std::string text ("DECLARE " + quoted + " NO SCROLL CURSOR FOR\n");
            text += e_->st.text ();
            typename Tr::delete_statement d (Tr::connection (db), text,
                                             *e_->qp.param ());
            d.execute ();
            fetch_.reset (new select_statement (
              Tr::connection (db),
              "FETCH FORWARD " + std::to_string (stream_chunk) + " FROM " +
                quoted,
              nullptr, e_->result));
            close_text_ = "CLOSE " + quoted;
          }
          else
            e_->st.execute ();
          open_ = true;
        }

        ~stream_state () override {close ();}

        std::shared_ptr<T>
        next () override
        {
          while (pos_ == chunk_.size ())
          {
            chunk_.clear ();
            pos_ = 0;
            if (!open_)
              return nullptr;
            try
            {
              fill ();
            }
            catch (...)
            {
              close ();
              chunk_.clear ();
              throw;
            }
          }
          return std::move (chunk_[pos_++]);
        }

        void
        close () noexcept override
        {
          if (!open_)
            return;
          open_ = false;
          try
          {
            if constexpr (cursor_streams<Tr>::value)
            {
              // The cursor goes with its transaction anyway.
              if (vesk::transaction::has_current () &&
                  &vesk::transaction::current () == t_ && !t_->finalized ())
              {
                typename Tr::binding_type none (nullptr, 0);
                typename Tr::delete_statement d (Tr::connection (db_),
                                                 close_text_, none);
                d.execute ();
              }
            }
            else
              e_->st.free_result ();
          }
          catch (...)
          {
            // A failed CLOSE leaves the transaction to report it.
          }
        }

      private:
        // Reads up to stream_chunk rows and completes their objects; the
        // query is closed after its last row.
        void
        fill ()
        {
          std::size_t n (0);
          if constexpr (cursor_streams<Tr>::value)
          {
            fetch_->execute ();
            try
            {
              while (e_->next (*fetch_))
              {
                reader_.add (*e_, chunk_);
                ++n;
              }
            }
            catch (...)
            {
              fetch_->free_result ();
              throw;
            }
            fetch_->free_result ();
          }
          else
            while (n != stream_chunk && e_->next (e_->st))
            {
              reader_.add (*e_, chunk_);
              ++n;
            }
          if (n != stream_chunk)
            close ();
          reader_.finish (chunk_);
        }

        vesk::database& db_;
        vesk::transaction* t_;
        std::unique_ptr<entry> e_;
        std::unique_ptr<select_statement> fetch_;
        std::string close_text_;
        query_reader<T, Tr> reader_;
        std::vector<std::shared_ptr<T>> chunk_;
        std::size_t pos_ = 0;
        bool open_ = false;
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_STREAM_HPP
