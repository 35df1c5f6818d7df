// Sections: parts of a persistent object that are loaded and updated apart
// from the rest of it.
//
// A section member records whether its data is loaded and whether it
// changed. Given a transaction, reset() arms it: a rollback of that
// transaction then marks the section changed again, so that its data is
// written anew by the next update.
//
//   s.reset (true, false, &vesk::transaction::current ()); // after update
#ifndef VESK_SECTION_HPP
#define VESK_SECTION_HPP

#include <cstddef>

#include <vesk/details/export.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // One byte of flags, part of the persistent object that owns it. A section
  // and the transaction on which it is armed are used by one thread at a
  // time; the transaction calls the section back in the thread that commits
  // or rolls back. The flags change through constant operations too, since
  // they track state rather than the object's value.
  class VESK_EXPORT section
  {
  public:
    // Not loaded, not changed, not armed, no restore. The user data is left
    // as it is.
    section ()
    {
      state_.loaded = 0;
      state_.changed = 0;
      state_.armed = 0;
      state_.restore = 0;
    }

    // An armed section unregisters from the calling thread's current
    // transaction. With no current transaction there is nothing to reach:
    // the section just goes, and nothing escapes the destructor.
    ~section ();

    // Both copy the whole byte: the four flags and the user data, the armed
    // flag included. A copy is not registered with any transaction; being
    // marked armed only makes its destruction look for a registration,
    // which finds none.
    section (const section&) = default;

    section&
    operator= (const section& x)
    {
      state_ = x.state_;
      return *this;
    }

    void
    load () {state_.loaded = 1;}

    // Armed and the user data stay.
    void
    unload ()
    {
      state_.loaded = 0;
      state_.changed = 0;
      state_.restore = 0;
    }

    bool
    loaded () const {return state_.loaded != 0;}

    void
    change ()
    {
      state_.changed = 1;
      state_.restore = 0;
    }

    bool
    changed () const {return state_.changed != 0;}

    // Sets loaded and changed. With t, arms the section on t unless it is
    // armed already (it is never registered twice) and sets restore;
    // without t, clears restore and leaves armed alone. If the registration
    // fails (no memory), the section stays unarmed with loaded and changed
    // set and restore unchanged.
    void
    reset (bool loaded = false,
           bool changed = false,
           transaction* t = nullptr) const;

    // Keeps the low four bits of v.
    void
    user_data (unsigned char v)
    {
      state_.user_data = v & 0x0F;
    }

    // From 0 to 15.
    unsigned char
    user_data () const {return state_.user_data;}

  private:
    // Unregisters from the calling thread's current transaction (finding
    // nothing if another one is current) and clears armed. Throws
    // not_in_transaction without a current transaction.
    void
    disarm ();

    static void
    transacion_callback (unsigned short event, void* key, std::size_t data);

    struct state
    {
      unsigned char loaded: 1;
      unsigned char changed: 1;
      unsigned char armed: 1;
      unsigned char restore: 1;
      unsigned char user_data: 4;
    };

    mutable state state_;
  };
}

#endif // VESK_SECTION_HPP
