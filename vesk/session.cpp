#include <vesk/session.hpp>

#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace
  {
    // The calling thread's current session. Constant-initialised, so that
    // reading it is one thread-local load.
    thread_local session* current_session = nullptr;
  }

  // session::object_map_base
  //
  session::object_map_base::
  ~object_map_base ()
  {
  }

  // session
  //
  session::
  session (bool make_current)
  {
    // The empty cache is already built: if this throws, it is destroyed on
    // the way out and the existing current session is left alone.
    if (make_current)
    {
      if (current_session != nullptr)
        throw already_in_session ();

      current_session = this;
    }
  }

  session::
  ~session ()
  {
    // Only this thread's pointer can be reset here; a different current
    // session is not ours to clear.
    if (current_session == this)
      current_session = nullptr;
  }

  session& session::
  current ()
  {
    session* s (current_session);

    if (s == nullptr)
      throw not_in_session ();

    return *s;
  }

  void session::
  current (session& s)
  {
    current_session = &s;
  }

  bool session::
  has_current ()
  {
    return current_session != nullptr;
  }

  session* session::
  current_pointer ()
  {
    return current_session;
  }

  void session::
  current_pointer (session* s)
  {
    current_session = s;
  }

  void session::
  reset_current ()
  {
    current_session = nullptr;
  }
}
