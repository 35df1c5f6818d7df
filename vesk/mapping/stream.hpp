// Streamed queries: the objects of a large result read a chunk at a time,
// without holding the whole result.
//
//   for (const std::shared_ptr<book>& b: m::stream<book> (db))
//     total += b->loans;
#ifndef VESK_MAPPING_STREAM_HPP
#define VESK_MAPPING_STREAM_HPP

#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/stream.hpp>
#include <vesk/mapping/order.hpp>
#include <vesk/mapping/query-columns.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    // The objects of a streamed query, in the query's order, iterated once
    // (an input range). At most 256 rows are held at a time: each chunk is
    // read, its objects completed together (their relations and containers
    // in batches, as m::query does), and handed out; an object stays
    // alive as long as the application (or the session) holds it.
    //
    // The stream belongs to the transaction that opened it: read it, or
    // let it go, before that transaction ends. While it is open the
    // transaction may run any other statement (a load, an update, another
    // query), and the stream goes on where it was; whether it sees rows
    // that the transaction changed after it began is the backend's
    // (PostgreSQL: not; SQLite: it may). Letting it go, or close (), before
    // its end stops the query (closes the cursor on PostgreSQL) and leaves
    // the connection ready for the next statement. A failure while it is
    // read (of a row, or of a chunk's completion) closes it and reaches the
    // loop; the objects of that chunk are not handed out.
    template <class T>
    class stream_result
    {
    public:
      class iterator
      {
      public:
        typedef std::input_iterator_tag iterator_category;
        typedef std::shared_ptr<T> value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const std::shared_ptr<T>* pointer;
        typedef const std::shared_ptr<T>& reference;

        iterator () = default;

        reference
        operator* () const {return object_;}

        pointer
        operator-> () const {return &object_;}

        iterator&
        operator++ ()
        {
          object_ = s_->next ();
          if (object_ == nullptr)
            s_ = nullptr;
          return *this;
        }

        iterator
        operator++ (int)
        {
          iterator r (*this);
          ++*this;
          return r;
        }

        friend bool
        operator== (const iterator& x, const iterator& y)
        {
          return x.s_ == y.s_;
        }

        friend bool
        operator!= (const iterator& x, const iterator& y)
        {
          return !(x == y);
        }

      private:
        friend class stream_result;

        explicit iterator (details::stream_base<T>* s): s_ (s) {++*this;}

        details::stream_base<T>* s_ = nullptr;
        std::shared_ptr<T> object_;
      };

      stream_result () = default;

      explicit stream_result (std::unique_ptr<details::stream_base<T>> s)
          : s_ (std::move (s))
      {
      }

      // The first object read (once: the range is read as it goes).
      iterator
      begin ()
      {
        VESK_ASSERT (!begun_);
        begun_ = true;
        return s_ != nullptr ? iterator (s_.get ()) : iterator ();
      }

      iterator
      end () {return iterator ();}

      // Stops the query; the rest is not read.
      void
      close ()
      {
        if (s_ != nullptr)
          s_->close ();
      }

    private:
      std::unique_ptr<details::stream_base<T>> s_;
      bool begun_ = false;
    };

    namespace details
    {
      // The stream of T's objects through the traits Tr, or (after the
      // message of a class that is not ready) an empty one.
      template <class T, class Tr>
      stream_result<T>
      open_stream (vesk::database& db, const vesk::query_base& q)
      {
        if constexpr (ready_with<T, Tr> ())
          return stream_result<T> (
            std::make_unique<stream_state<T, Tr>> (db, q));
        else
          return {};
      }
    }

    // The objects whose rows satisfy q (all of them for an empty q), read
    // as they are iterated; the condition as m::query takes it.
    template <class T, class DB>
    stream_result<T>
    stream (DB& db, const vesk::query_base& q = vesk::query_base ())
    {
      if constexpr (details::database_checks<DB>::ok)
        return details::open_stream<T, typename traits_of<DB>::type> (db, q);
      else
        return {};
    }

    template <class T, class DB, class... C>
    stream_result<T>
    stream (DB& db, const details::condition<C...>& q)
    {
      if constexpr (details::check_condition<T, C...> ())
        return stream<T> (db, static_cast<const vesk::query_base&> (q));
      else
        return {};
    }

    // Ordered and paged by the parts as m::query takes them (order.hpp):
    //
    //   m::stream<book> (db, m::order_by (m::q<&book::year>.desc ()));
    template <class T, class DB, class... C, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value, stream_result<T>>
    stream (DB& db, const details::condition<C...>& q, const P& part,
            const Ps&... parts)
    {
      if constexpr (details::check_condition<T, C...> () &&
                    details::check_page<T, P, Ps...> ())
        return stream<T> (db, details::paged (q, part, parts...));
      else
        return {};
    }

    template <class T, class DB, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value, stream_result<T>>
    stream (DB& db, const vesk::query_base& q, const P& part,
            const Ps&... parts)
    {
      if constexpr (details::check_page<T, P, Ps...> ())
        return stream<T> (db, details::paged (q, part, parts...));
      else
        return {};
    }

    template <class T, class DB, class P, class... Ps>
    std::enable_if_t<details::is_page_part<P>::value, stream_result<T>>
    stream (DB& db, const P& part, const Ps&... parts)
    {
      return mapping::stream<T> (db, vesk::query_base (), part, parts...);
    }
  }
}

#endif // VESK_MAPPING_STREAM_HPP
