// A joinable thread that hands its start function's result back.
//
// Runs a start function of the shape void* f (void*) on a thread of its own;
// join() waits for it and returns what it returned:
//
//   vesk::details::thread t (&work, &input);
//   void* r (t.join ());
#ifndef VESK_DETAILS_THREAD_HPP
#define VESK_DETAILS_THREAD_HPP

#include <future>
#include <thread>

#include <vesk/details/export.hpp>

namespace vesk
{
  namespace details
  {
    // Owned and used by one thread, which must join it exactly once before
    // destroying it; the function runs on the wrapper's own thread. The
    // result reaches the joining thread through a standard promise and
    // future. Neither copyable nor movable.
    class VESK_EXPORT thread
    {
    public:
      // Starts a thread running func (arg). If no thread can be started,
      // std::system_error propagates and no wrapper exists. func is
      // expected not to throw: an exception leaving it is not carried to
      // join ().
      thread (void* (*func) (void*), void* arg);

      // Neither joins nor detaches: destroying a wrapper that was not
      // joined terminates the program, as for a standard thread.
      ~thread ();

      thread (const thread&) = delete;
      thread& operator= (const thread&) = delete;

      // Waits for func to return, joins the thread and returns func's
      // result, which is thus read only after the thread has ended. A
      // second call throws std::future_error with
      // std::future_errc::no_state and changes nothing. Must not be called
      // from the function's own thread.
      void*
      join ();

    private:
      static void
      thunk (void* (*func) (void*), void* arg, std::promise<void*> p);

      std::thread thread_;
      std::future<void*> future_;
    };
  }
}

#endif // VESK_DETAILS_THREAD_HPP
