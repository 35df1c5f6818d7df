/*
 * Runs a savepoint as SQL on the transaction's connection; open_ tells the destructor whether a
 * rollback is still due.
 */
#include <vesk/savepoint.hpp>

#include <atomic>

#include <vesk/connection.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace
  {
    std::string
    next_name ()
    {
      // Atomic because threads may draw names at the same time; the first is vesk_savepoint_1.
      static std::atomic<unsigned long long> counter (0);
      return "vesk_savepoint_" + std::to_string (++counter);
    }
  }

  savepoint::
  savepoint (transaction& t)
      : connection_ (t.connection ()), name_ (next_name ()), open_ (false)
  {
    connection_.execute ("SAVEPOINT " + name_);
    open_ = true;
  }

  savepoint::
  ~savepoint ()
  {
    if (!open_)
      return;

    try
    {
      rollback ();
    }
    catch (...)
    {
    }
  }

  void savepoint::
  release ()
  {
    VESK_ASSERT (open_);
    connection_.execute ("RELEASE SAVEPOINT " + name_);
    // Cleared only after RELEASE succeeds: if execute () throws, the destructor still rolls back.
    open_ = false;
  }

  void savepoint::
  rollback ()
  {
    VESK_ASSERT (open_);

    // Ended whatever happens next: a savepoint that cannot be rolled back
    // to is gone with its transaction.
    open_ = false;
    // ROLLBACK TO undoes the work but keeps the savepoint defined, so RELEASE has to follow.
    connection_.execute ("ROLLBACK TO SAVEPOINT " + name_ +
                         "; RELEASE SAVEPOINT " + name_);
  }
}
