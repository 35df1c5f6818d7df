// Intrusive reference counting.
//
// An object carries its reference count either inside itself (classes derived
// from shared_base) or in a 16-byte prefix in front of it (any other class,
// allocated with new (vesk::details::shared) X). shared_ptr<X> works with both;
// which form applies is decided by X alone.
//
//   shared_ptr<connection> c (db.acquire_connection ()); // adopts the count
//   shared_ptr<connection> d (c);                        // count + 1
//
// Counts are updated atomically, so references may be taken and dropped on any
// thread. A shared_ptr object itself is not synchronised.
#ifndef VESK_DETAILS_SHARED_PTR_HPP
#define VESK_DETAILS_SHARED_PTR_HPP

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include <vesk/details/export.hpp>

namespace vesk
{
  namespace details
  {
    // Allocation form tag: a counter in front of the object or none.
    struct VESK_EXPORT share
    {
      explicit constexpr share (unsigned char v): value (v) {}

      unsigned char value;
    };

    inline bool
    operator== (share x, share y) {return x.value == y.value;}

    inline bool
    operator!= (share x, share y) {return x.value != y.value;}

    VESK_EXPORT extern const share shared;    // 1: counter in front
    VESK_EXPORT extern const share exclusive; // 2: ordinary allocation

    // Consulted when the count of a shared_base drops to zero. Owned by
    // whoever installs it; function returns true when the object must be
    // deleted now.
    struct release_callback
    {
      void* arg;
      bool (*function) (void*);
    };

    // Base of the classes that carry their count inside. No virtual
    // operations: derived classes give themselves a virtual destructor.
    class VESK_EXPORT shared_base
    {
    public:
      // The record behind callback_, also by its name in the class that an
      // owner derives from.
      typedef details::release_callback release_callback;

      shared_base (): counter_ (1), callback_ (nullptr) {}

      // A copy is a new, unshared object.
      shared_base (const shared_base&): counter_ (1), callback_ (nullptr) {}

      // Neither the count nor the callback is assigned.
      shared_base&
      operator= (const shared_base&) {return *this;}

      void
      _inc_ref () {counter_.fetch_add (1, std::memory_order_seq_cst);}

      // True when the caller must delete the object.
      bool
      _dec_ref ()
      {
        if (counter_.fetch_sub (1, std::memory_order_seq_cst) != 1)
          return false;

        return callback_ == nullptr || callback_->function (callback_->arg);
      }

      std::size_t
      _ref_count () const {return counter_.load (std::memory_order_seq_cst);}

      // The count lives inside the object: no prefix, whatever the tag.
      static void*
      operator new (std::size_t n) {return ::operator new (n);}

      static void*
      operator new (std::size_t n, share) {return ::operator new (n);}

      static void
      operator delete (void* p) noexcept {::operator delete (p);}

      static void
      operator delete (void* p, share) noexcept {::operator delete (p);}

    protected:
      std::atomic<std::size_t> counter_;
      release_callback* callback_;
    };

    namespace bits
    {
      // Word 1 of a shared-form prefix.
      constexpr std::size_t shared_marker = 0xdeadbeef;

      struct VESK_EXPORT locator_common
      {
        // Address of the counter in front of an object allocated in the
        // shared form. Throws not_shared when the word before p is not the
        // marker. Only ever apply it to the address of a heap object.
        static std::size_t*
        counter (void* p);
      };

      template <class X,
                bool intrusive = std::is_base_of<shared_base, X>::value>
      struct counter_ops;

      template <class X>
      struct counter_ops<X, true>
      {
        typedef typename std::remove_cv<X>::type* pointer;

        // The count is inside the object: nothing to find.
        static void
        adopt (X*) noexcept {}

        static void
        inc (X* p) {const_cast<pointer> (p)->_inc_ref ();}

        static void
        dec (X* p)
        {
          if (const_cast<pointer> (p)->_dec_ref ())
            delete p;
        }
      };

      template <class X>
      struct counter_ops<X, false>
      {
        static void*
        address (X* p)
        {
          return const_cast<void*> (static_cast<const volatile void*> (p));
        }

        // Checks the prefix when the reference is taken over, so that an
        // object without it is refused (not_shared) before it is held, and
        // not later by a release that cannot throw. This first look at the
        // word in front of the object goes through the library, whose check
        // may read outside an unprefixed object.
        static void
        adopt (X* p) {locator_common::counter (address (p));}

        // The counter of an adopted object, found as counter () finds it:
        // one comparison against the marker, inline. The words read lie
        // inside the shared-form block.
        static std::size_t*
        find (X* p)
        {
          std::size_t* w (static_cast<std::size_t*> (address (p)));
          return w[-1] == shared_marker ? w - 2 : locator_common::counter (w);
        }

        static void
        inc (X* p) {__atomic_fetch_add (find (p), 1, __ATOMIC_SEQ_CST);}

        static void
        dec (X* p);
      };
    }

    // Smart pointer over both counting forms. Constructing from a plain
    // pointer adopts the reference that the pointer carries.
    template <class X>
    class shared_ptr
    {
    public:
      typedef X element_type;

      shared_ptr () noexcept: p_ (nullptr) {}
      shared_ptr (std::nullptr_t) noexcept: p_ (nullptr) {}

      // Adopts: the count is not incremented. For a class that does not
      // derive from shared_base, throws not_shared (and holds nothing) when p
      // was not allocated with new (vesk::details::shared).
      explicit shared_ptr (X* p)
        noexcept (std::is_base_of<shared_base, X>::value)
          : p_ (p)
      {
        if (p_ != nullptr)
          bits::counter_ops<X>::adopt (p_);
      }

      shared_ptr (const shared_ptr& x): p_ (x.p_)
      {
        if (p_ != nullptr)
          bits::counter_ops<X>::inc (p_);
      }

      template <class Y,
                class = typename std::enable_if<
                  std::is_convertible<Y*, X*>::value>::type>
      shared_ptr (const shared_ptr<Y>& x): p_ (x.get ())
      {
        if (p_ != nullptr)
        {
          bits::counter_ops<X>::adopt (p_); // see the converting move
          bits::counter_ops<X>::inc (p_);
        }
      }

      shared_ptr (shared_ptr&& x) noexcept: p_ (x.p_) {x.p_ = nullptr;}

      // For a class X that does not derive from shared_base, the converted
      // address is checked for the prefix as when adopting (not_shared
      // leaves x as it was).
      template <class Y,
                class = typename std::enable_if<
                  std::is_convertible<Y*, X*>::value>::type>
      shared_ptr (shared_ptr<Y>&& x)
        noexcept (std::is_base_of<shared_base, X>::value)
          : p_ (x.get ())
      {
        if (p_ != nullptr)
          bits::counter_ops<X>::adopt (p_);
        x.release ();
      }

      ~shared_ptr ()
      {
        if (p_ != nullptr)
          bits::counter_ops<X>::dec (p_);
      }

      shared_ptr&
      operator= (const shared_ptr& x)
      {
        shared_ptr (x).swap (*this);
        return *this;
      }

      template <class Y>
      shared_ptr&
      operator= (const shared_ptr<Y>& x)
      {
        shared_ptr (x).swap (*this);
        return *this;
      }

      shared_ptr&
      operator= (shared_ptr&& x) noexcept
      {
        shared_ptr (std::move (x)).swap (*this);
        return *this;
      }

      template <class Y>
      shared_ptr&
      operator= (shared_ptr<Y>&& x)
        noexcept (std::is_base_of<shared_base, X>::value)
      {
        shared_ptr (std::move (x)).swap (*this);
        return *this;
      }

      X*
      get () const noexcept {return p_;}

      X&
      operator* () const noexcept {return *p_;}

      X*
      operator-> () const noexcept {return p_;}

      explicit operator bool () const noexcept {return p_ != nullptr;}

      void
      reset () noexcept {shared_ptr ().swap (*this);}

      // Adopts p's reference; see the constructor.
      void
      reset (X* p) noexcept (std::is_base_of<shared_base, X>::value)
      {
        shared_ptr (p).swap (*this);
      }

      // Gives the held reference up to the caller without releasing it.
      X*
      release () noexcept
      {
        X* r (p_);
        p_ = nullptr;
        return r;
      }

      void
      swap (shared_ptr& x) noexcept
      {
        X* t (p_);
        p_ = x.p_;
        x.p_ = t;
      }

    private:
      X* p_;
    };

    template <class X, class Y>
    inline bool
    operator== (const shared_ptr<X>& x, const shared_ptr<Y>& y)
    {
      return x.get () == y.get ();
    }

    template <class X, class Y>
    inline bool
    operator!= (const shared_ptr<X>& x, const shared_ptr<Y>& y)
    {
      return x.get () != y.get ();
    }

    template <class X>
    inline bool
    operator== (const shared_ptr<X>& x, std::nullptr_t) {return !x;}

    template <class X>
    inline bool
    operator!= (const shared_ptr<X>& x, std::nullptr_t) {return bool (x);}

    template <class X>
    inline void
    swap (shared_ptr<X>& x, shared_ptr<X>& y) noexcept {x.swap (y);}
  }
}

// Shared-form allocation: a 16-byte prefix holding the counter (1) and the
// marker 0xdeadbeef in front of the object. With any other tag, an ordinary
// allocation.
VESK_EXPORT void*
operator new (std::size_t n, vesk::details::share s);

VESK_EXPORT void
operator delete (void* p, vesk::details::share s) noexcept;

namespace vesk
{
  namespace details
  {
    namespace bits
    {
      template <class X>
      void counter_ops<X, false>::
      dec (X* p)
      {
        void* v (address (p));
        if (__atomic_sub_fetch (find (p), 1, __ATOMIC_SEQ_CST) == 0)
        {
          p->~X ();
          ::operator delete (v, shared);
        }
      }
    }
  }
}

// not_shared, which the counter lookup throws, derives from vesk::exception,
// itself a shared_base: it is defined there and made visible here.
#include <vesk/exceptions.hpp>

#endif // VESK_DETAILS_SHARED_PTR_HPP
