// Puts objects back as they were when a transaction rolls back.
//
//   vesk::transaction t (db.begin ());
//   undo_log undo (t);
//   undo.restore (b.title);       // saves the current value
//   b.title = "...";              // a rollback of t brings it back
//
// The log registers one rollback callback on the transaction, keyed by its
// own address; after a commit the saved values are simply discarded with the
// log. Destroying the log while the transaction still runs withdraws the
// callback. Used by the thread that uses the transaction, and the saved
// objects must outlive the transaction.
#ifndef BOOKSHELF_UNDO_LOG_HPP
#define BOOKSHELF_UNDO_LOG_HPP

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <vesk/transaction.hpp>

#include <vesk/mapping-vector.hpp>

namespace bookshelf
{
  class undo_log
  {
  public:
    explicit undo_log (vesk::transaction& t): tran_ (&t)
    {
      t.callback_register (&callback, this,
                           vesk::transaction::event_rollback, 0, &tran_);
    }

    ~undo_log ()
    {
      if (tran_ != nullptr)
        tran_->callback_unregister (this);
    }

    undo_log (const undo_log&) = delete;
    undo_log& operator= (const undo_log&) = delete;

    // Saves x's current value, to be restored on rollback. Values are
    // restored in the reverse order of saving.
    template <class T>
    void
    restore (T& x)
    {
      actions_.emplace_back ([&x, v = x] () {x = v;});
    }

    // The elements only: the vector's own rollback handling drops its
    // position states.
    template <class T>
    void
    restore (vesk::mapping::vector<T>& x)
    {
      actions_.emplace_back ([&x, v = x._base ()] () {x._base () = v;});
    }

  private:
    // Must not throw: restoring assigns values that were copied once
    // already.
    static void
    callback (unsigned short, void* key, std::size_t)
    {
      undo_log& l (*static_cast<undo_log*> (key));
      for (auto i (l.actions_.rbegin ()); i != l.actions_.rend (); ++i)
        (*i) ();
      l.actions_.clear ();
    }

    vesk::transaction* tran_; // null once the transaction has ended
    std::vector<std::function<void ()>> actions_;
  };
}

#endif // BOOKSHELF_UNDO_LOG_HPP
