#include <vesk/details/thread.hpp>

#include <utility>

namespace vesk
{
  namespace details
  {
    thread::
    thread (void* (*func) (void*), void* arg)
    {
      std::promise<void*> p;
      future_ = p.get_future ();
      thread_ = std::thread (&thunk, func, arg, std::move (p));
    }

    thread::
    ~thread ()
    {
    }

    void* thread::
    join ()
    {
      // A previous join () took the result and left the future without a
      // shared state.
      if (!future_.valid ())
        throw std::future_error (std::future_errc::no_state);

      future_.wait ();
      thread_.join ();
      return future_.get ();
    }

    void thread::
    thunk (void* (*func) (void*), void* arg, std::promise<void*> p)
    {
      p.set_value (func (arg));
    }
  }
}
