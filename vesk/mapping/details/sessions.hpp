// Sessions and identity: the session's object map of a class on one
// database, and the thread's frames of objects whose relations are being
// loaded (a cycle without a session).
#ifndef VESK_MAPPING_DETAILS_SESSIONS_HPP
#define VESK_MAPPING_DETAILS_SESSIONS_HPP

#include <map>
#include <memory>
#include <optional>
#include <typeinfo>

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
      // The session's object map of T on one database: every object of T
      // loaded or persisted in the session, with the state of its columns
      // as stored at load or at the last write (none: unknown, the next
      // update writes every column).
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
          bool known; // stored describes the row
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
