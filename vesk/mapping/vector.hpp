// The change-tracking vector of the mapping layer: a container that records,
// position by position, how it changed since it was loaded or last written,
// so that an update writes back only the changed elements.
//
//   vesk::mapping::vector<std::string> tags;
//   tags.push_back ("classic");     // position inserted
//   tags.modify (0) = "Classic";    // position updated
//
// The states live in vesk::vector_base; this container keeps the elements in
// a std::vector and reports every change to it. Reading is the usual const
// interface; every change goes through a member that records it (modify (i)
// hands out an element to change in place). While the container is not
// tracking (never loaded or written, or a rollback dropped its states)
// nothing is recorded and the mapping layer rewrites it as a whole. Used by
// one thread at a time.
#ifndef VESK_MAPPING_VECTOR_HPP
#define VESK_MAPPING_VECTOR_HPP

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include <vesk/transaction.hpp>
#include <vesk/vector-impl.hpp>

namespace vesk
{
  namespace mapping
  {
    template <class E>
    class vector: public vesk::vector_base
    {
    public:
      typedef std::vector<E> base_vector_type;
      typedef E value_type;
      typedef typename base_vector_type::size_type size_type;
      typedef typename base_vector_type::difference_type difference_type;
      typedef typename base_vector_type::const_reference const_reference;
      typedef typename base_vector_type::const_iterator const_iterator;
      typedef typename base_vector_type::const_reverse_iterator
        const_reverse_iterator;

      vector () = default;
      vector (std::initializer_list<E> il): v_ (il) {}
      explicit vector (size_type n): v_ (n) {}
      vector (size_type n, const E& x): v_ (n, x) {}

      template <class I>
      vector (I first, I last): v_ (first, last)
      {
      }

      // The copy keeps the original's states and its transaction link; a
      // move takes them over.
      vector (const vector&) = default;
      vector (vector&&) = default;

      // Assignment replaces every element: the positions count as
      // rewritten.
      vector&
      operator= (const vector& x)
      {
        if (this != &x)
          assign (x.v_.begin (), x.v_.end ());
        return *this;
      }

      vector&
      operator= (std::initializer_list<E> il)
      {
        assign (il.begin (), il.end ());
        return *this;
      }

      // Reading.

      size_type
      size () const {return v_.size ();}

      bool
      empty () const {return v_.empty ();}

      size_type
      capacity () const {return v_.capacity ();}

      const E&
      operator[] (size_type i) const {return v_[i];}

      const E&
      at (size_type i) const {return v_.at (i);}

      const E&
      front () const {return v_.front ();}

      const E&
      back () const {return v_.back ();}

      const E*
      data () const {return v_.data ();}

      const_iterator
      begin () const {return v_.begin ();}

      const_iterator
      end () const {return v_.end ();}

      const_iterator
      cbegin () const {return v_.cbegin ();}

      const_iterator
      cend () const {return v_.cend ();}

      const_reverse_iterator
      rbegin () const {return v_.rbegin ();}

      const_reverse_iterator
      rend () const {return v_.rend ();}

      // Changing.

      // Element i, to be changed in place: the position counts as updated.
      E&
      modify (size_type i)
      {
        if (_tracking ())
          _impl ().modify (i, 1);
        mark (i, i + 1);
        return v_[i];
      }

      E&
      modify_front () {return modify (0);}

      E&
      modify_back () {return modify (v_.size () - 1);}

      void
      reserve (size_type n) {v_.reserve (n);}

      void
      shrink_to_fit () {v_.shrink_to_fit ();}

      void
      push_back (const E& x)
      {
        mark (v_.size ());
        v_.push_back (x);
        if (_tracking ())
          _impl ().push_back (1);
      }

      void
      push_back (E&& x)
      {
        mark (v_.size ());
        v_.push_back (std::move (x));
        if (_tracking ())
          _impl ().push_back (1);
      }

      template <class... A>
      E&
      emplace_back (A&&... a)
      {
        mark (v_.size ());
        v_.emplace_back (std::forward<A> (a)...);
        if (_tracking ())
          _impl ().push_back (1);
        return v_.back ();
      }

      void
      pop_back ()
      {
        v_.pop_back ();
        mark (v_.size ());
        if (_tracking ())
          _impl ().pop_back (1);
      }

      const_iterator
      insert (const_iterator p, const E& x)
      {
        size_type i (static_cast<size_type> (p - v_.cbegin ()));
        mark (i);
        v_.insert (v_.begin () + static_cast<difference_type> (i), x);
        if (_tracking ())
          _impl ().insert (i, 1);
        return v_.cbegin () + static_cast<difference_type> (i);
      }

      const_iterator
      insert (const_iterator p, size_type n, const E& x)
      {
        size_type i (static_cast<size_type> (p - v_.cbegin ()));
        mark (i);
        v_.insert (v_.begin () + static_cast<difference_type> (i), n, x);
        if (_tracking () && n != 0)
          _impl ().insert (i, n);
        return v_.cbegin () + static_cast<difference_type> (i);
      }

      const_iterator
      erase (const_iterator p)
      {
        return erase (p, p + 1);
      }

      const_iterator
      erase (const_iterator first, const_iterator last)
      {
        size_type i (static_cast<size_type> (first - v_.cbegin ()));
        size_type n (static_cast<size_type> (last - first));
        mark (i);
        v_.erase (v_.begin () + static_cast<difference_type> (i),
                  v_.begin () + static_cast<difference_type> (i + n));
        if (_tracking () && n != 0)
          _impl ().erase (i, n);
        return v_.cbegin () + static_cast<difference_type> (i);
      }

      void
      clear ()
      {
        v_.clear ();
        mark (0);
        if (_tracking ())
          _impl ().clear ();
      }

      void
      assign (size_type n, const E& x)
      {
        v_.assign (n, x);
        mark (0);
        if (_tracking ())
          _impl ().assign (n);
      }

      template <class I>
      void
      assign (I first, I last)
      {
        v_.assign (first, last);
        mark (0);
        if (_tracking ())
          _impl ().assign (v_.size ());
      }

      void
      assign (std::initializer_list<E> il)
      {
        assign (il.begin (), il.end ());
      }

      void
      resize (size_type n)
      {
        mark (n < v_.size () ? n : v_.size ());
        v_.resize (n);
        if (_tracking ())
          _impl ().resize (n);
      }

      void
      resize (size_type n, const E& x)
      {
        mark (n < v_.size () ? n : v_.size ());
        v_.resize (n, x);
        if (_tracking ())
          _impl ().resize (n);
      }

      // Exchanges the elements, the states and the transaction links.
      void
      swap (vector& x)
      {
        v_.swap (x.v_);
        vesk::vector_base::swap (x);
        std::swap (lo_, x.lo_);
        std::swap (hi_, x.hi_);
      }

      // For the mapping layer: the elements, without tracking.
      base_vector_type&
      _base () {return v_;}

      const base_vector_type&
      _base () const {return v_;}

      // For the mapping layer: the positions whose states may differ from
      // unchanged, [_changed_begin (), _changed_end ()) within
      // _impl ().size (), since _tracked () was last called (when the
      // tracking started); the transaction the container is armed on, or
      // null.
      size_type
      _changed_begin () const {return lo_;}

      size_type
      _changed_end () const {return hi_;}

      void
      _tracked () const
      {
        lo_ = std::numeric_limits<size_type>::max ();
        hi_ = 0;
      }

      const vesk::transaction*
      _armed_on () const {return tran_;}

    private:
      // Positions from i to j - 1 (to the end without j) may have changed.
      void
      mark (size_type i, size_type j = std::numeric_limits<size_type>::max ())
      {
        if (i < lo_)
          lo_ = i;
        if (j > hi_)
          hi_ = j;
      }

      base_vector_type v_;
      mutable size_type lo_ = 0;
      mutable size_type hi_ = std::numeric_limits<size_type>::max ();
    };

    template <class E>
    bool
    operator== (const vector<E>& x, const vector<E>& y)
    {
      return x._base () == y._base ();
    }

    template <class E>
    bool
    operator!= (const vector<E>& x, const vector<E>& y)
    {
      return !(x == y);
    }

    template <class E>
    void
    swap (vector<E>& x, vector<E>& y)
    {
      x.swap (y);
    }
  }
}

#endif // VESK_MAPPING_VECTOR_HPP
