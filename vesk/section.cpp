#include <vesk/section.hpp>

#include <vesk/transaction.hpp>

namespace vesk
{
  section::
  ~section ()
  {
    if (state_.armed)
    {
      // disarm() would throw not_in_transaction here. Without a current
      // transaction no registration can be reached anyway: the one the
      // section was armed on has ended (and cleared the flag itself), or
      // the flag came from a copy and there is no registration at all.
      if (transaction::has_current ())
        disarm ();
      else
        state_.armed = 0;
    }
  }

  void section::
  reset (bool l, bool c, transaction* t) const
  {
    state_.loaded = l;
    state_.changed = c;

    if (t != nullptr && !state_.armed)
    {
      t->callback_register (&transacion_callback,
                            const_cast<section*> (this),
                            transaction::event_all,
                            0,
                            nullptr);
      state_.armed = 1;
    }

    state_.restore = t != nullptr;
  }

  void section::
  disarm ()
  {
    transaction::current ().callback_unregister (this);
    state_.armed = 0;
  }

  void section::
  transacion_callback (unsigned short event, void* key, std::size_t)
  {
    section& s (*static_cast<section*> (key));

    if (event == transaction::event_rollback && s.state_.restore)
      s.state_.changed = 1;

    s.state_.armed = 0;
    s.state_.restore = 0;
  }
}
