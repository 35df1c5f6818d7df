// A vector that records, position by position, how it changed since it was
// loaded, so that the mapping code writes back only the changed elements.
//
//   tracked_vector<std::string> tags;
//   tags.push_back ("classic");     // position inserted
//   tags.modify (0) = "Classic";    // position updated
//
// The states live in vesk::vector_base; this container keeps the elements and
// reports every change to it. While the container is not tracking (it was
// never loaded, or a rollback dropped its states) nothing is recorded and the
// mapping code rewrites it as a whole. Used by one thread at a time.
#ifndef BOOKSHELF_TRACKED_VECTOR_HPP
#define BOOKSHELF_TRACKED_VECTOR_HPP

#include <cstddef>
#include <initializer_list>
#include <vector>

#include <vesk/vector-impl.hpp>

namespace bookshelf
{
  template <class T>
  class tracked_vector: public vesk::vector_base
  {
  public:
    typedef std::vector<T> base_vector_type;
    typedef typename base_vector_type::size_type size_type;
    typedef typename base_vector_type::const_iterator const_iterator;

    tracked_vector () = default;
    tracked_vector (std::initializer_list<T> il): v_ (il) {}

    // The copy keeps the original's states and its transaction link.
    tracked_vector (const tracked_vector&) = default;
    tracked_vector& operator= (const tracked_vector&) = delete;

    size_type
    size () const {return v_.size ();}

    bool
    empty () const {return v_.empty ();}

    const T&
    operator[] (size_type i) const {return v_[i];}

    const_iterator
    begin () const {return v_.begin ();}

    const_iterator
    end () const {return v_.end ();}

    // Element i, to be changed in place: the position counts as updated.
    T&
    modify (size_type i)
    {
      if (_tracking ())
        _impl ().modify (i, 1);
      return v_[i];
    }

    void
    push_back (const T& x)
    {
      v_.push_back (x);
      if (_tracking ())
        _impl ().push_back (1);
    }

    void
    pop_back ()
    {
      v_.pop_back ();
      if (_tracking ())
        _impl ().pop_back (1);
    }

    void
    insert (size_type i, const T& x)
    {
      v_.insert (v_.begin () + i, x);
      if (_tracking ())
        _impl ().insert (i, 1);
    }

    void
    erase (size_type i)
    {
      v_.erase (v_.begin () + i);
      if (_tracking ())
        _impl ().erase (i, 1);
    }

    void
    clear ()
    {
      v_.clear ();
      if (_tracking ())
        _impl ().clear ();
    }

    // For the mapping code: the elements, without tracking.
    base_vector_type&
    _base () {return v_;}

  private:
    base_vector_type v_;
  };
}

#endif // BOOKSHELF_TRACKED_VECTOR_HPP
