// A savepoint: the statements run while it is open can be undone without
// losing the rest of the transaction.
//
// On a database system where a failed statement aborts the whole
// transaction (PostgreSQL: the exception's rollback_only () is true), a
// savepoint around the statements that may fail keeps the transaction
// usable; where a failed statement undoes only itself (SQLite), it undoes
// the group of statements together:
//
//   vesk::savepoint sp (t);                          // SAVEPOINT
//   try {persist (o); sp.release ();}                 // RELEASE SAVEPOINT
//   catch (const vesk::database_exception&) {sp.rollback ();}  // t goes on
//
// Each costs round trips of its own (one to open it, one to end it), so it
// belongs around a statement that the application expects may fail, or
// around a bulk operation, not around every statement. A savepoint belongs
// to the thread that runs its transaction and must end before the
// transaction does; savepoints nest.
#ifndef VESK_SAVEPOINT_HPP
#define VESK_SAVEPOINT_HPP

#include <string>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  class VESK_EXPORT savepoint
  {
  public:
    // Opens a savepoint in t (SAVEPOINT on t's connection). Throws what
    // the backend throws for a failed statement; no savepoint is open then.
    explicit savepoint (transaction& t);

    // Rolls back to the savepoint when it is still open. Never throws: a
    // failure here leaves the transaction for its owner to roll back.
    ~savepoint ();

    savepoint (const savepoint&) = delete;
    savepoint& operator= (const savepoint&) = delete;

    // Keeps what ran since the savepoint opened and ends it (RELEASE
    // SAVEPOINT). The savepoint must be open.
    void
    release ();

    // Undoes what ran since the savepoint opened, a failed statement
    // included, and ends it (ROLLBACK TO SAVEPOINT, then RELEASE): the
    // transaction goes on as it was when the savepoint opened. The
    // savepoint must be open.
    void
    rollback ();

    bool
    open () const {return open_;}

    // The savepoint's name in SQL (unique in the process).
    const std::string&
    name () const {return name_;}

  private:
    connection& connection_;
    std::string name_;
    bool open_;
  };
}

#endif // VESK_SAVEPOINT_HPP
