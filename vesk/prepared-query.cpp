/*
 * Keeps the prepared queries of a connection in an intrusive doubly linked list whose head lives
 * in the connection: construction links in front, destruction unlinks whatever is still listed.
 */
#include <vesk/prepared-query.hpp>

#include <vesk/connection.hpp>
#include <vesk/statement.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  prepared_query_impl::
  prepared_query_impl (vesk::connection& c)
      : cached (false),
        conn (c),
        name (nullptr),
        execute (nullptr),
        prev_ (nullptr),
        next_ (c.prepared_queries_)
  {
    if (next_ != nullptr)
      next_->prev_ = this;

    c.prepared_queries_ = this;
  }

  prepared_query_impl::
  ~prepared_query_impl ()
  {
    if (next_ != this)
      list_remove ();
  }

  bool prepared_query_impl::
  verify_connection (transaction& t)
  {
    return &t.implementation ().connection (nullptr) == &stmt->connection ();
  }

  void prepared_query_impl::
  list_remove ()
  {
    if (prev_ != nullptr)
      prev_->next_ = next_;
    else
      conn.prepared_queries_ = next_;

    if (next_ != nullptr)
      next_->prev_ = prev_;

    // The self-link marks the object as unlisted, which null cannot do: the last listed object has
    // a null next_.
    next_ = this;
    prev_ = nullptr;
  }
}
