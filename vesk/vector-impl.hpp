// Change-tracking state of a persistent vector.
//
// vector_impl keeps, for a vector whose elements live elsewhere, a state for
// the container as a whole and a 2-bit state for every element position, so
// that writing the object back touches only the positions that changed:
//
//   impl.start (n);     // n elements as loaded: all unchanged
//   impl.push_back (1); // position n: inserted
//   impl.modify (0, 1); // position 0: updated
//
// vector_base is the base of the container that holds the elements; it adds
// the link to the transaction whose rollback must drop the element states.
#ifndef VESK_VECTOR_IMPL_HPP
#define VESK_VECTOR_IMPL_HPP

#include <cstddef>
#include <cstdint>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // The container and element states of one vector. Owned by its
  // vector_base (or by whoever constructs it) and used by one thread at a
  // time. The state buffer is allocated with new unsigned char[] and freed
  // with delete[].
  //
  // The element operations neither look at the container state nor check
  // bounds: callers use them only while tracking () is true and with
  // positions inside the container (i <= the element count for insert,
  // i + n <= it for erase and modify, n <= it for pop_back, i < size () for
  // state (i)). Only the allocator's exception escapes; a growth that fails
  // leaves the buffer and the states as they were.
  class VESK_EXPORT vector_impl
  {
  public:
    enum container_state_type: std::uint32_t
    {
      container_tracking = 0,     // element states are maintained
      container_not_tracking = 1, // no element states; a new object
      container_changed = 2       // states dropped; changed as a whole
    };

    enum element_state_type: std::uint32_t
    {
      element_unchanged = 0, // same as stored
      element_inserted = 1,  // new position, nothing stored for it yet
      element_updated = 2,   // stored, and the value changed
      element_erased = 3     // stored, but no longer in the container
    };

    // Not tracking, no positions, no buffer.
    vector_impl ()
        : state_ (container_not_tracking),
          size_ (0),
          tail_ (0),
          capacity_ (0),
          data_ (nullptr)
    {
    }

    // Copies the container state; the element states come along only when
    // x is tracking, in a buffer of at least 1024 states.
    vector_impl (const vector_impl& x);

    // Takes over x's states and buffer; x is left as if newly constructed.
    vector_impl (vector_impl&& x) noexcept
        : state_ (x.state_),
          size_ (x.size_),
          tail_ (x.tail_),
          capacity_ (x.capacity_),
          data_ (x.data_)
    {
      x.state_ = container_not_tracking;
      x.size_ = 0;
      x.tail_ = 0;
      x.capacity_ = 0;
      x.data_ = nullptr;
    }

    vector_impl& operator= (const vector_impl&) = delete;
    vector_impl& operator= (vector_impl&&) = delete;

    ~vector_impl ();

    // Begins tracking a container of n stored elements, all unchanged. A
    // buffer that is too small is replaced by one for at least 1024 states.
    void
    start (std::size_t n);

    // The following three keep the buffer for later use.
    void
    stop ()
    {
      state_ = container_not_tracking;
      size_ = 0;
      tail_ = 0;
    }

    bool
    tracking () const {return state_ == container_tracking;}

    void
    change ()
    {
      state_ = container_changed;
      size_ = 0;
      tail_ = 0;
    }

    container_state_type
    state () const {return state_;}

    element_state_type
    state (std::size_t i) const
    {
      std::size_t r (i % 4);
      return static_cast<element_state_type> (
        (data_[i / 4] & mask_[r]) >> shift_[r]);
    }

    // Positions that have a state: the elements plus the erased positions
    // past the end.
    std::size_t
    size () const {return size_;}

    // Always a multiple of 4.
    std::size_t
    capacity () const {return capacity_;}

    // Sizes the buffer for exactly n states (made up to a multiple of 4)
    // when n exceeds the capacity.
    void
    reserve (std::size_t n)
    {
      if (n > capacity_)
        realloc (n);
    }

    // Fits the buffer to size (); frees it when size () is 0.
    void
    shrink_to_fit ();

    // n elements appended. An erased position past the end is reused (and
    // becomes updated) before a new, inserted one is added. Growth doubles
    // the buffer, starting at 1024 states, or goes straight to what this
    // call still needs. A failed growth keeps the elements appended earlier
    // in the same call.
    void
    push_back (std::size_t n)
    {
      // The common case, one element appended with room for it, stays out
      // of the library call. The state byte is written between the two
      // count updates: compilers then keep them as two plain stores, which
      // the next append reads back at full speed, instead of merging them
      // into one wide store that the next append's two loads would stall on.
      std::size_t s (size_);

      if (n == 1 && tail_ == s && s != capacity_)
      {
        size_ = s + 1;
        set (s, element_inserted);
        tail_ = s + 1;
      }
      else
        append (n);
    }

    // n elements removed from the end: an inserted position is forgotten,
    // any other becomes erased.
    void
    pop_back (std::size_t n);

    // n elements inserted before position i; the positions from i on shift
    // and become updated (inserted ones stay inserted).
    void
    insert (std::size_t i, std::size_t n);

    // n elements erased starting at position i; the positions from i on
    // shift and become updated (inserted ones stay inserted).
    void
    erase (std::size_t i, std::size_t n);

    // n elements from position i changed in place: updated, unless inserted.
    void
    modify (std::size_t i, std::size_t n);

    // The content replaced by n elements.
    void
    assign (std::size_t n);

    void
    resize (std::size_t n);

    // All elements removed: inserted positions at the end are forgotten,
    // every other position becomes erased.
    void
    clear ();

    void
    swap (vector_impl& x) noexcept
    {
      container_state_type s (state_);
      state_ = x.state_;
      x.state_ = s;

      std::size_t n (size_);
      size_ = x.size_;
      x.size_ = n;

      n = tail_;
      tail_ = x.tail_;
      x.tail_ = n;

      n = capacity_;
      capacity_ = x.capacity_;
      x.capacity_ = n;

      unsigned char* d (data_);
      data_ = x.data_;
      x.data_ = d;
    }

  private:
    void
    set (std::size_t i, element_state_type s)
    {
      std::size_t r (i % 4);
      unsigned char& b (data_[i / 4]);
      b = static_cast<unsigned char> (
        (b & ~mask_[r]) | (static_cast<unsigned int> (s) << shift_[r]));
    }

    // Resizes the buffer for n >= size_ states, keeping the states;
    // allocates the new buffer before it frees the old one.
    void
    realloc (std::size_t n);

    // push_back for every case but the common one.
    void
    append (std::size_t n);

    // Sets positions [f, l) to s.
    void
    fill (std::size_t f, std::size_t l, element_state_type s);

    // Marks positions [f, l) updated, leaving inserted ones inserted.
    void
    mark_updated (std::size_t f, std::size_t l);

    // Forgets up to n inserted positions at the end; returns how many.
    std::size_t
    drop_inserted (std::size_t n);

    // Where position i's state lives in byte i / 4: its bits and how far
    // they are shifted, indexed by i % 4. Position 0 is in the lowest bits.
    static const unsigned char mask_[4];
    static const unsigned char shift_[4];

    container_state_type state_;
    std::size_t size_;     // positions with a state
    std::size_t tail_;     // elements in the container
    std::size_t capacity_; // states the buffer holds, a multiple of 4
    unsigned char* data_;  // capacity_ / 4 bytes, null when capacity_ is 0
  };

  // Base of the change-tracking vector container, which holds the elements
  // and reports each modification to _impl (). While armed on a transaction,
  // a rollback of that transaction drops the element states and marks the
  // container changed; a commit keeps them. Either way the transaction
  // disarms the object when it ends, and an object destroyed while armed
  // unregisters itself. Used by one thread at a time, together with its
  // transaction.
  class VESK_EXPORT vector_base
  {
  public:
    // Arms the object on t, registering it for rollback, whether or not it
    // is armed already. May throw what t's registration throws.
    void
    _arm (transaction& t) const;

    // Stops tracking; the arming is left alone.
    void
    _stop () const {impl_.stop ();}

    bool
    _tracking () const {return impl_.tracking ();}

    vector_impl&
    _impl () const {return impl_;}

    vector_base& operator= (const vector_base&) = delete;
    vector_base& operator= (vector_base&&) = delete;

  protected:
    vector_base (): tran_ (nullptr) {}

    // A copy of an armed object is armed on the same transaction. If that
    // registration throws, the copy is destroyed and the exception
    // propagates.
    vector_base (const vector_base& x);

    // The registration moves along with the states; x is left unarmed and
    // not tracking.
    vector_base (vector_base&& x);

    // Unregisters an armed object.
    ~vector_base ();

    // The rollback callback: key is the vector_base; event and data are
    // ignored.
    static void
    rollback (unsigned short event, void* key, std::size_t data);

    // Exchanges the states and the registrations with x: afterwards a
    // rollback of a transaction resets the object that now holds the states
    // tracked under it.
    void
    swap (vector_base& x);

    // Open to the container: _arm does not look at whether the object is
    // armed already, so the container arms it only while tran_ is null.
    mutable vector_impl impl_;
    mutable transaction* tran_; // armed on, or null; the transaction
                                // writes null here when it ends

  private:
    void
    swap_tran (vector_base& x);
  };
}

#endif // VESK_VECTOR_IMPL_HPP
