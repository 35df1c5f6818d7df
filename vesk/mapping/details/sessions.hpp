// Sessions and identity: the session's object map of a class on one
// database, and the thread's frames of objects whose relations are being
// loaded (a cycle without a session).
#ifndef VESK_MAPPING_DETAILS_SESSIONS_HPP
#define VESK_MAPPING_DETAILS_SESSIONS_HPP

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/details/row-codec.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // What a session keeps of element I of T beside the columns: the
      // elements of a plain container (a std::vector member) as stored;
      // nothing for a change-tracked container, which knows its changes,
      // nor for any other element.
      struct no_stored_elements
      {
      };

      template <class T, std::size_t I,
                bool = desc<T>::types::roles[I] == role::container>
      struct stored_elements
      {
        typedef no_stored_elements type;
      };

      template <class T, std::size_t I>
      struct stored_elements<T, I, true>
      {
        typedef container_traits<std::remove_cv_t<
          typename desc<T>::template element_type<I>::member_type>>
          traits;
        typedef std::conditional_t<traits::tracked, no_stored_elements,
                                   std::vector<typename traits::value_type>>
          type;
      };

      template <class T, class S>
      struct stored_containers_of;

      template <class T, std::size_t... I>
      struct stored_containers_of<T, std::index_sequence<I...>>
      {
        typedef flat<std::index_sequence<I...>,
                     typename stored_elements<T, I>::type...>
          type;
      };

      // The stored elements of T's containers, by element index; nothing
      // for a class without containers.
      template <class T, bool = desc<T>::count (role::container) != 0>
      struct stored_containers
      {
        typedef no_stored_elements type;
      };

      template <class T>
      struct stored_containers<T, true>
      {
        typedef typename stored_containers_of<
          T, std::make_index_sequence<desc<T>::total>>::type type;
      };

      // The session's object map of T on one database: every object of T
      // loaded or persisted in the session, with the state of its columns
      // and of its plain containers as stored at load or at the last write
      // (none: unknown, the next update writes every column and every
      // container whole).
      //
      // A rollback of a transaction that wrote objects of the map makes
      // their states unknown and takes the objects it persisted out of the
      // map; one transaction callback per map, keyed by the map.
      template <class T, class Tr>
      struct object_map: vesk::session::object_map_base
      {
        typedef row_codec<T, Tr> codec;
        typedef typename codec::id_t id_t;

        struct entry
        {
          std::shared_ptr<T> object;
          typename codec::state stored;
          bool known; // stored and containers describe the rows
          typename stored_containers<T>::type containers;
        };

        ~object_map () override
        {
          if (transaction_ != nullptr)
            transaction_->callback_unregister (this);
        }

        void
        written (vesk::transaction& t, const id_t& id, bool persisted)
        {
          if (transaction_ != &t)
          {
            if (transaction_ != nullptr)
            {
              transaction_->callback_unregister (this);
              forget ();
            }
            written_.clear ();
            t.callback_register (&ended, this, vesk::transaction::event_all,
                                 0, &transaction_);
            transaction_ = &t;
          }
          written_.emplace_back (id, persisted);
        }

        std::map<id_t, entry> objects;

        // The objects whose rows a change by condition (m::update_query)
        // may have changed since they were read: their next load or query
        // reads the row into them again.
        std::set<id_t> stale;

        // Whether the object of id was marked stale; the mark goes.
        bool
        take_stale (const id_t& id)
        {
          return !stale.empty () && stale.erase (id) != 0;
        }

      private:
        void
        forget ()
        {
          for (const auto& w: written_)
          {
            auto i (objects.find (w.first));
            if (i == objects.end ())
              continue;
            if (w.second)
              objects.erase (i);
            else
              i->second.known = false;
          }
          written_.clear ();
        }

        static void
        ended (unsigned short event, void* key, std::size_t)
        {
          object_map& m (*static_cast<object_map*> (key));
          if (event == vesk::transaction::event_rollback)
            m.forget ();
          else
            m.written_.clear ();
        }

        vesk::transaction* transaction_ = nullptr;
        std::vector<std::pair<id_t, bool>> written_;
      };

      // The map of type t for db in the current session, made by make ()
      // on first use; null without a session.
      inline vesk::session::object_map_base*
      find_session_map (vesk::database& db, const std::type_info& t,
                        vesk::session::object_map_base* (*make) ())
      {
        vesk::session* s (vesk::session::current_pointer ());
        if (s == nullptr)
          return nullptr;

        vesk::session::type_map& types (s->map ()[&db]);
        auto i (types.find (&t));
        if (i == types.end ())
          i = types
                .emplace (&t, vesk::details::shared_ptr<
                                vesk::session::object_map_base> (make ()))
                .first;
        return i->second.get ();
      }

      template <class T, class Tr>
      object_map<T, Tr>*
      session_map (vesk::database& db)
      {
        typedef object_map<T, Tr> map_type;
        return static_cast<map_type*> (find_session_map (
          db, typeid (map_type),
          [] () -> vesk::session::object_map_base* {return new map_type;}));
      }

      // The objects whose relations are being loaded in this thread: without
      // a session, reaching one of them again is a cycle that only a session
      // ends.
      struct load_frame
      {
        const void* cls;
        const void* id;
        load_frame* prev;
      };

      inline load_frame*&
      load_top ()
      {
        static thread_local load_frame* top (nullptr);
        return top;
      }

      struct load_guard
      {
        load_guard (const void* c, const void* id): frame {c, id, load_top ()}
        {
          load_top () = &frame;
        }

        ~load_guard () {load_top () = frame.prev;}

        load_guard (const load_guard&) = delete;
        load_guard& operator= (const load_guard&) = delete;

        load_frame frame;
      };

      template <class T, class Tr>
      inline constexpr char class_key = 0;
    }
  }
}

#endif // VESK_MAPPING_DETAILS_SESSIONS_HPP
