/*
 * Keeps a connection's live results in an intrusive doubly linked list headed by conn.results_, so
 * linking and unlinking take constant time.
 */
#include <vesk/result.hpp>

#include <vesk/connection.hpp>

namespace vesk
{
  result_impl::
  result_impl (vesk::connection& c)
      : db (c.database ()),
        conn (c),
        prev_ (nullptr),
        next_ (c.results_)
  {
    if (next_ != nullptr)
      next_->prev_ = this;

    c.results_ = this;
  }

  result_impl::
  ~result_impl ()
  {
    if (next_ != this)
      list_remove ();
  }

  void result_impl::
  list_remove ()
  {
    if (prev_ != nullptr)
      prev_->next_ = next_;
    else
      conn.results_ = next_;

    if (next_ != nullptr)
      next_->prev_ = prev_;

    // Pointing at itself marks the object as unlinked, since null already means last in the list.
    next_ = this;
    prev_ = nullptr;
  }
}
