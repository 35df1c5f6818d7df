// Base of a backend's query results.
//
// A result links itself into its connection's list of live results, so that
// the connection can invalidate it (for example when the transaction ends).
// Shared through details::shared_ptr; used by one thread at a time, with its
// connection.
#ifndef VESK_RESULT_HPP
#define VESK_RESULT_HPP

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  class VESK_EXPORT result_impl: public details::shared_base
  {
  public:
    // Unlinks the object if it is still listed.
    virtual ~result_impl ();

    // The result must stop using the connection. It must leave itself in the
    // list: invalidate_results () unlinks it afterwards.
    virtual void
    invalidate () = 0;

    result_impl (const result_impl&) = delete;
    result_impl& operator= (const result_impl&) = delete;

    vesk::database& db;     // the connection's database
    vesk::connection& conn; // the connection that produced the result

  protected:
    // Links the object in front of c's list of live results.
    explicit result_impl (vesk::connection& c);

    // Unlinks the object; only for an object that is in the list.
    void
    list_remove ();

    result_impl* prev_;
    result_impl* next_; // this when not in the list

    friend class vesk::connection;
  };
}

#endif // VESK_RESULT_HPP
