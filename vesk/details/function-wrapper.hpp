// Holder of a plain function or of a callable object with its deleter.
//
//   function_wrapper<void (database&)> f (&migrate_v2);        // plain
//   function_wrapper<void (database&)> g ([n] (database&) {});  // callable
//   f (db);
//
// Move-only. An empty wrapper (no function) is not callable.
#ifndef VESK_DETAILS_FUNCTION_WRAPPER_HPP
#define VESK_DETAILS_FUNCTION_WRAPPER_HPP

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vesk
{
  namespace details
  {
    template <class F>
    struct function_wrapper;

    template <class R, class... A>
    struct function_wrapper<R (A...)>
    {
      typedef R (*function_type) (A...);
      typedef R (*invoker_type) (void*, A...);
      typedef void (*deleter_type) (void*);

      function_wrapper () noexcept
          : function (nullptr), deleter (nullptr), callable (nullptr) {}

      function_wrapper (std::nullptr_t) noexcept: function_wrapper () {}

      function_wrapper (function_type f) noexcept
          : function (f), deleter (nullptr), callable (nullptr) {}

      // Takes a copy of the callable object c onto the heap.
      template <class C,
                class = typename std::enable_if<
                  !std::is_same<typename std::decay<C>::type,
                                function_wrapper>::value &&
                  !std::is_same<typename std::decay<C>::type,
                                std::nullptr_t>::value>::type>
      function_wrapper (C&& c)
          : function (nullptr), deleter (nullptr), callable (nullptr)
      {
        typedef typename std::decay<C>::type callable_type;

        callable = new callable_type (std::forward<C> (c));
        // void (*) () is the generic function pointer type: casting through
        // it keeps the round trip well-defined and warning-free.
        function = reinterpret_cast<function_type> (
          reinterpret_cast<void (*) ()> (&invoke<callable_type>));
        deleter = &destroy<callable_type>;
      }

      function_wrapper (function_wrapper&& x) noexcept
          : function (x.function), deleter (x.deleter), callable (x.callable)
      {
        x.function = nullptr;
        x.deleter = nullptr;
        x.callable = nullptr;
      }

      function_wrapper&
      operator= (function_wrapper&& x) noexcept
      {
        function_wrapper (std::move (x)).swap (*this);
        return *this;
      }

      function_wrapper (const function_wrapper&) = delete;
      function_wrapper& operator= (const function_wrapper&) = delete;

      ~function_wrapper ()
      {
        if (deleter != nullptr)
          deleter (callable);
      }

      R
      operator() (A... args) const
      {
        if (callable == nullptr)
          return function (std::forward<A> (args)...);

        return reinterpret_cast<invoker_type> (
          reinterpret_cast<void (*) ()> (function)) (
          callable, std::forward<A> (args)...);
      }

      bool
      empty () const noexcept {return function == nullptr;}

      explicit operator bool () const noexcept {return function != nullptr;}

      void
      swap (function_wrapper& x) noexcept
      {
        std::swap (function, x.function);
        std::swap (deleter, x.deleter);
        std::swap (callable, x.callable);
      }

      // When callable is null, the plain function; otherwise an invoker of
      // type invoker_type stored in this field.
      function_type function;
      deleter_type deleter;
      void* callable;

    private:
      template <class C>
      static R
      invoke (void* c, A... args)
      {
        return (*static_cast<C*> (c)) (std::forward<A> (args)...);
      }

      template <class C>
      static void
      destroy (void* c)
      {
        delete static_cast<C*> (c);
      }
    };
  }
}

#endif // VESK_DETAILS_FUNCTION_WRAPPER_HPP
