#include <vesk/vector-impl.hpp>

#include <cstdint>
#include <cstring>
#include <utility>

#include <vesk/transaction.hpp>

namespace vesk
{
  namespace
  {
    // A byte holding four positions of the same state.
    constexpr unsigned char
    byte_of (vector_impl::element_state_type s)
    {
      return static_cast<unsigned char> (s * 0x55u);
    }

    // Every position in a byte becomes updated unless it is inserted (low
    // bit set, high bit clear).
    inline unsigned char
    updated_byte (unsigned char b)
    {
      unsigned int lo (b & 0x55u);
      unsigned int hi ((b >> 1) & 0x55u);
      unsigned int inserted (lo & ~hi);
      return static_cast<unsigned char> (inserted | ((~inserted & 0x55u) << 1));
    }

    // Buffer bytes for n states.
    inline std::size_t
    bytes_for (std::size_t n)
    {
      return n / 4 + (n % 4 != 0 ? 1 : 0);
    }

    // The smallest buffer that start, a copy and the first growth allocate.
    const std::size_t min_capacity = 1024;

    // Bytes that drop_inserted compares at once.
    const std::size_t block = 256;

    // A block of inserted positions.
    struct inserted_block
    {
      constexpr inserted_block (): bytes ()
      {
        for (std::size_t i (0); i != block; ++i)
          bytes[i] = byte_of (vector_impl::element_inserted);
      }

      unsigned char bytes[block];
    };

    constexpr inserted_block inserted_bytes;

    // Whether the block of bytes at p holds inserted positions only.
    inline bool
    all_inserted (const unsigned char* p)
    {
      return std::memcmp (p, inserted_bytes.bytes, block) == 0;
    }
  }

  const unsigned char vector_impl::mask_[4] = {0x03, 0x0C, 0x30, 0xC0};
  const unsigned char vector_impl::shift_[4] = {0, 2, 4, 6};

  // vector_impl
  //
  vector_impl::
  vector_impl (const vector_impl& x)
      : state_ (x.state_),
        size_ (0),
        tail_ (0),
        capacity_ (0),
        data_ (nullptr)
  {
    if (x.state_ == container_tracking && x.size_ != 0)
    {
      std::size_t n (x.size_ > min_capacity ? x.size_ : min_capacity);
      std::size_t b (bytes_for (n));
      data_ = new unsigned char[b];
      std::memcpy (data_, x.data_, bytes_for (x.size_));
      capacity_ = 4 * b;
      size_ = x.size_;
      tail_ = x.tail_;
    }
  }

  vector_impl::
  ~vector_impl ()
  {
    delete[] data_;
  }

  void vector_impl::
  start (std::size_t n)
  {
    if (n != 0)
    {
      if (capacity_ < n)
      {
        // The old states are not kept, but the old buffer goes only once
        // the new one exists.
        std::size_t b (bytes_for (n > min_capacity ? n : min_capacity));
        unsigned char* d (new unsigned char[b]);
        delete[] data_;
        data_ = d;
        capacity_ = 4 * b;
      }

      std::memset (data_, byte_of (element_unchanged), bytes_for (n));
    }

    state_ = container_tracking;
    size_ = n;
    tail_ = n;
  }

  void vector_impl::
  shrink_to_fit ()
  {
    if (size_ == capacity_)
      return;

    if (size_ == 0)
    {
      delete[] data_;
      data_ = nullptr;
      capacity_ = 0;
    }
    else
      realloc (size_);
  }

  void vector_impl::
  realloc (std::size_t n)
  {
    std::size_t b (bytes_for (n));

    if (b == capacity_ / 4)
      return;

    unsigned char* d (new unsigned char[b]);

    if (size_ != 0)
      std::memcpy (d, data_, bytes_for (size_));

    delete[] data_;
    data_ = d;
    capacity_ = 4 * b;
  }

  void vector_impl::
  append (std::size_t n)
  {
    // Erased positions past the end are stored ones: the container reuses
    // them before it adds new positions.
    if (tail_ < size_)
    {
      std::size_t m (size_ - tail_ < n ? size_ - tail_ : n);
      fill (tail_, tail_ + m, element_updated);
      tail_ += m;
      n -= m;
    }

    while (n != 0)
    {
      if (size_ == capacity_)
      {
        std::size_t c (capacity_ == 0 ? min_capacity : 2 * capacity_);

        if (size_ + n > c)
          c = size_ + n;

        // The counts are updated after each run of appended positions, so
        // that a failure here leaves the earlier ones appended.
        realloc (c);
      }

      std::size_t m (capacity_ - size_ < n ? capacity_ - size_ : n);
      fill (size_, size_ + m, element_inserted);
      size_ += m;
      tail_ += m;
      n -= m;
    }
  }

  void vector_impl::
  pop_back (std::size_t n)
  {
    // Inserted positions exist only while no erased one is past the end,
    // and they form the run at the end: popping forgets them first, and
    // whatever remains to pop was stored.
    if (tail_ == size_)
    {
      std::size_t m (drop_inserted (n));
      tail_ = size_;
      n -= m;
    }

    if (n != 0)
    {
      fill (tail_ - n, tail_, element_erased);
      tail_ -= n;
    }
  }

  void vector_impl::
  insert (std::size_t i, std::size_t n)
  {
    mark_updated (i, tail_);
    push_back (n);
  }

  void vector_impl::
  erase (std::size_t i, std::size_t n)
  {
    pop_back (n);
    mark_updated (i, tail_);
  }

  void vector_impl::
  modify (std::size_t i, std::size_t n)
  {
    mark_updated (i, i + n);
  }

  void vector_impl::
  assign (std::size_t n)
  {
    if (tail_ > 0)
      clear ();

    push_back (n);
  }

  void vector_impl::
  resize (std::size_t n)
  {
    if (n < tail_)
      pop_back (tail_ - n);
    else if (n > tail_)
      push_back (n - tail_);
  }

  void vector_impl::
  clear ()
  {
    std::size_t k;

    if (tail_ == size_)
    {
      drop_inserted (size_);
      k = size_;
    }
    else
      k = tail_;

    // The bits past k in the last byte are either erased already or past
    // size_, where no state is read.
    if (k > 0)
      std::memset (data_, byte_of (element_erased), bytes_for (k));

    tail_ = 0;
  }

  void vector_impl::
  fill (std::size_t f, std::size_t l, element_state_type s)
  {
    for (; f != l && f % 4 != 0; ++f)
      set (f, s);

    std::size_t b ((l - f) / 4);

    if (b != 0)
    {
      std::memset (data_ + f / 4, byte_of (s), b);
      f += 4 * b;
    }

    for (; f != l; ++f)
      set (f, s);
  }

  void vector_impl::
  mark_updated (std::size_t f, std::size_t l)
  {
    for (; f != l && f % 4 != 0; ++f)
      if (state (f) != element_inserted)
        set (f, element_updated);

    std::size_t b ((l - f) / 4);

    if (b != 0)
    {
      unsigned char* p (data_ + f / 4);

      // No inserted position exists while an erased one is past the end.
      if (tail_ < size_)
        std::memset (p, byte_of (element_updated), b);
      else
        for (unsigned char* e (p + b); p != e; ++p)
          *p = updated_byte (*p);

      f += 4 * b;
    }

    for (; f != l; ++f)
      if (state (f) != element_inserted)
        set (f, element_updated);
  }

  std::size_t vector_impl::
  drop_inserted (std::size_t n)
  {
    std::size_t s (size_);
    std::size_t e (size_ - n);

    // Position by position up to a byte boundary; from there whole blocks
    // and bytes while they hold inserted positions only; then position by
    // position again.
    bool run (true);

    for (; s != e && s % 4 != 0; --s)
    {
      if (state (s - 1) != element_inserted)
      {
        run = false;
        break;
      }
    }

    if (run)
    {
      while (s - e >= 4 * block && all_inserted (data_ + s / 4 - block))
        s -= 4 * block;

      while (s - e >= 4 && data_[s / 4 - 1] == byte_of (element_inserted))
        s -= 4;

      while (s != e && state (s - 1) == element_inserted)
        --s;
    }

    std::size_t m (size_ - s);
    size_ = s;
    return m;
  }

  // vector_base
  //
  vector_base::
  vector_base (const vector_base& x)
      : impl_ (x.impl_), tran_ (nullptr)
  {
    if (x.tran_ != nullptr)
      _arm (*x.tran_);
  }

  vector_base::
  vector_base (vector_base&& x)
      : impl_ (std::move (x.impl_)), tran_ (nullptr)
  {
    if (x.tran_ != nullptr)
    {
      transaction& t (*x.tran_);
      t.callback_unregister (&x);
      tran_ = &t;
      t.callback_register (&rollback,
                           this,
                           transaction::event_rollback,
                           0,
                           &tran_);
      x.tran_ = nullptr;
    }
  }

  vector_base::
  ~vector_base ()
  {
    if (tran_ != nullptr)
      tran_->callback_unregister (this);
  }

  void vector_base::
  _arm (transaction& t) const
  {
    tran_ = &t;
    t.callback_register (&rollback,
                         const_cast<vector_base*> (this),
                         transaction::event_rollback,
                         0,
                         &tran_);
  }

  void vector_base::
  rollback (unsigned short, void* key, std::size_t)
  {
    static_cast<vector_base*> (key)->impl_.change ();
  }

  void vector_base::
  swap (vector_base& x)
  {
    impl_.swap (x.impl_);

    if (tran_ != nullptr || x.tran_ != nullptr)
      swap_tran (x);
  }

  void vector_base::
  swap_tran (vector_base& x)
  {
    transaction* a (tran_);
    transaction* b (x.tran_);

    // The registrations follow the states: x now holds what was tracked
    // under a, and this object what was tracked under b.
    if (a != nullptr)
    {
      a->callback_unregister (this);
      a->callback_register (&rollback,
                            &x,
                            transaction::event_rollback,
                            0,
                            &x.tran_);
    }

    if (b != nullptr)
    {
      b->callback_unregister (&x);
      b->callback_register (&rollback,
                            this,
                            transaction::event_rollback,
                            0,
                            &tran_);
    }

    tran_ = b;
    x.tran_ = a;
  }
}
