// The machinery of write-behind (<vesk/mapping/write-behind.hpp>): the
// writes of a transaction held in the backend's statement queue, run as one
// pipeline when the connection sends anything else, and their outcomes
// turned into the layer's exceptions.
#ifndef VESK_MAPPING_DETAILS_WRITE_BEHIND_HPP
#define VESK_MAPPING_DETAILS_WRITE_BEHIND_HPP

#include <cstddef>
#include <exception>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <vesk/exceptions.hpp>
#include <vesk/transaction.hpp>

#include <vesk/mapping/details/object-engine.hpp>
#include <vesk/mapping/details/statement-cache.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // The held writes of one transaction on one connection; it lives
      // from m::write_behind until the transaction ends (a callback of
      // the transaction's deletes it).
      template <class Tr>
      struct write_behind_state final: Tr::connection_type::held_writes
      {
        typedef typename Tr::connection_type connection_type;
        typedef typename Tr::statement_queue queue_type;

        // What a write that changed no row throws: the layer's exception
        // for its object.
        struct item
        {
          void (*no_row) (long long id, bool insert);
          long long id;
          bool insert;
        };

        explicit write_behind_state (connection_type& c): conn (c), queue (c)
        {
        }

        connection_type& conn;
        queue_type queue;
        std::vector<item> items;

        static write_behind_state*&
        current ()
        {
          static thread_local write_behind_state* s (nullptr);
          return s;
        }

        // The state of c in the calling thread's transaction, or null.
        static write_behind_state*
        of (connection_type& c)
        {
          write_behind_state* s (current ());
          return s != nullptr && &s->conn == &c ? s : nullptr;
        }

        static void
        ended (unsigned short, void* key, std::size_t)
        {
          write_behind_state* s (static_cast<write_behind_state*> (key));
          if (s->conn.held () == s)
            s->conn.hold (nullptr);
          if (current () == s)
            current () = nullptr;
          delete s;
        }

        template <class St>
        void
        add (St& st, void (*no_row) (long long, bool), long long id,
             bool insert)
        {
          items.reserve (items.size () + 1);
          queue.add (st, items.size ());
          items.push_back (item {no_row, id, insert});
          conn.hold (this);
        }

        void
        discard () noexcept override
        {
          queue.clear ();
          items.clear ();
        }

        void
        flush () override
        {
          std::vector<item> xs;
          xs.swap (items);
          vesk::multiple_exceptions raw (typeid (vesk::object_not_persistent));
          queue.run (raw);

          // Each failure at its write's position among the writes held
          // since the last run; one failure alone is thrown as it is.
          vesk::multiple_exceptions mex (typeid (vesk::object_not_persistent));
          std::exception_ptr first;
          std::exception_ptr fatal (queue.failure ());
          std::size_t n (xs.size ());
          for (std::size_t k (0); k != n; ++k)
          {
            if (fatal && k == queue.failed_at ())
            {
              mex.insert (k, raw[k]->exception (), true);
              if (!first)
                first = fatal;
            }
            else if (queue.rows (k) == 0)
            {
              try
              {
                xs[k].no_row (xs[k].id, xs[k].insert);
              }
              catch (const vesk::exception& e)
              {
                mex.insert (k, e);
                if (!first)
                  first = std::current_exception ();
              }
            }
          }

          if (mex.empty ())
            return;
          if (mex.failed () == 1)
            std::rethrow_exception (first);
          mex.attempted (fatal ? queue.failed_at () + 1 : n);
          mex.prepare ();
          throw mex;
        }
      };

      // The writes of ops<T, Tr> that can be held: a class with an
      // integral id and neither version, sections nor containers, not in a
      // hierarchy, outside a session, when write-behind is on for the transaction; a persist
      // only with the object's id set. Each returns false, having done
      // nothing, when the write must run at once.
      template <class T, class Tr>
      struct write_behind_ops
      {
        typedef ops<T, Tr> o;
        typedef typename o::codec codec;
        typedef typename o::id_t id_t;
        typedef write_behind_state<Tr> state;

        static constexpr bool eligible ()
        {
          if constexpr (!has_statement_queue<Tr>::value)
            return false;
          else
            return std::is_integral_v<id_t> && !in_hierarchy_v<T> &&
                   !codec::has_version &&
                   !o::sections_and_containers::has_sections &&
                   !o::sections_and_containers::has_containers;
        }

        static void
        no_row (long long id, bool insert)
        {
          if (insert)
            throw o::template error<vesk::object_already_persistent> (
              static_cast<id_t> (id));
          throw o::template error<vesk::object_not_persistent> (
            static_cast<id_t> (id));
        }

        static state*
        held (vesk::database& db)
        {
          if constexpr (eligible ())
          {
            state* s (state::of (o::connection (db)));
            if (s != nullptr && session_map<T, Tr> (db) == nullptr)
              return s;
          }
          return nullptr;
        }

        static bool
        persist (vesk::database& db, T& x)
        {
          if constexpr (eligible ())
          {
            if (o::auto_id (x))
              return false;
            state* s (held (db));
            if (s == nullptr)
              return false;
            codec::check_relations (x, codec::all_bits);
            typename o::insert_entry& e (o::insert_for (s->conn, false));
            o::fill (e, x, false);
            s->add (e.st, &no_row, static_cast<long long> (codec::id_of (x)),
                    true);
            return true;
          }
          else
            return false;
        }

        static bool
        update (vesk::database& db, T& x)
        {
          if constexpr (eligible ())
          {
            state* s (held (db));
            if (s == nullptr)
              return false;
            std::uint64_t present (codec::all_columns);
            codec::check_relations (x, present);
            connection_type& c (s->conn);
            typename o::update_entry& u (cached<typename o::update_entry, Tr> (
              c, o::key (), o::kind_update, present,
              [&c, present] () -> cached_statement*
              {
                return new typename o::update_entry (c, present);
              }));
            codec::to_image (u.img, x);
            codec::bind_update (u.img, u.b, present);
            if (u.st.empty ())
              return false;
            s->add (u.st, &no_row, static_cast<long long> (codec::id_of (x)),
                    false);
            return true;
          }
          else
            return false;
        }

        static bool
        erase (vesk::database& db, const id_t& id)
        {
          if constexpr (eligible ())
          {
            state* s (held (db));
            if (s == nullptr)
              return false;
            connection_type& c (s->conn);
            typename o::erase_entry& e (cached<typename o::erase_entry, Tr> (
              c, o::key (), o::kind_erase, 0,
              [&c] () -> cached_statement*
              {
                return new typename o::erase_entry (c);
              }));
            o::id_value::set (e.id, id);
            o::id_value::bind (e.id, e.b[0]);
            s->add (e.st, &no_row, static_cast<long long> (id), false);
            return true;
          }
          else
            return false;
        }

      private:
        typedef typename Tr::connection_type connection_type;
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_WRITE_BEHIND_HPP
