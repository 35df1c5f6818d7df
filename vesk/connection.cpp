/*
 * Implements the backend-independent part of a connection: choosing a tracer, caching prepared
 * queries by name, and detaching live queries and results. Uncached queries hang on the list
 * headed by prepared_queries_; caching one moves it to prepared_map_, so recycle () passes it by.
 * A lookup that misses runs the database's query factories, which may fill the cache, and then
 * searches again.
 */
#include <vesk/connection.hpp>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/result.hpp>

namespace vesk
{
  connection_factory::
  ~connection_factory ()
  {
  }

  connection::
  connection (connection_factory& f)
      : factory_ (f),
        tracer_ (nullptr),
        results_ (nullptr),
        prepared_queries_ (nullptr),
        transaction_tracer_ (nullptr)
  {
  }

  connection::
  ~connection ()
  {
    VESK_ASSERT (prepared_queries_ == 0);
    VESK_ASSERT (prepared_map_.empty ());
  }

  vesk::tracer* connection::
  tracer_in_effect () const
  {
    return transaction_tracer_ != nullptr ? transaction_tracer_
           : tracer_ != nullptr           ? tracer_
                                          : factory_.database ().tracer ();
  }

  std::size_t connection::
  execute (const char* text)
  {
    return execute (text, std::strlen (text));
  }

  std::size_t connection::
  execute (const std::string& text)
  {
    return execute (text.data (), text.size ());
  }

  void connection::
  cache_query_ (prepared_query_impl* pq,
                const std::type_info& ti,
                void* params,
                const std::type_info* params_ti,
                void (*params_deleter) (void*))
  {
    // One search serves both the duplicate test and the insertion. With a and c cached, b lands on
    // c, is less, and goes in before it; c lands on c, is not less, and throws.
    prepared_map_type::iterator i (prepared_map_.lower_bound (pq->name));

    if (i != prepared_map_.end () &&
        !prepared_map_.key_comp () (pq->name, i->first))
      throw prepared_already_cached (pq->name);

    // Inserting may throw for lack of memory, so it comes before pq is touched. The map keeps the
    // pointer, not a copy of the characters, so the name must live as long as the entry.
    i = prepared_map_.emplace_hint (i, pq->name, prepared_entry ());

    pq->cached = true;

    // The entry takes over the last reference.
    while (pq->_ref_count () > 1)
      pq->_dec_ref ();

    // Off the list, the query keeps its statement when recycle () runs. A next_ that points to the
    // query itself means that it is on no list.
    if (pq->next_ != pq)
      pq->list_remove ();

    prepared_entry& e (i->second);
    e.prep_query.reset (pq);
    e.type = &ti;
    e.params = params;
    e.params_type = params_ti;
    e.params_deleter = params_deleter;

    factory_.database ().statistics ().count_cached ();
  }

  prepared_query_impl* connection::
  lookup_query_ (const char* name,
                 const std::type_info& ti,
                 void** params,
                 const std::type_info* params_ti) const
  {
    prepared_map_type::const_iterator i (prepared_map_.find (name));

    if (i == prepared_map_.end ())
    {
      if (factory_.database ().call_query_factory (
            name, const_cast<connection&> (*this)))
        i = prepared_map_.find (name);

      if (i == prepared_map_.end ())
        return nullptr;
    }

    const prepared_entry& e (i->second);

    // share_query () casts to the requested type unchecked, so only an exact match may pass; a
    // base class of the cached type is refused too.
    if (*e.type != ti)
      throw prepared_type_mismatch (name);

    if (params != nullptr)
    {
      // An entry cached without parameters cannot hand any out.
      if (e.params_type == nullptr || params_ti == nullptr ||
          *e.params_type != *params_ti)
        throw prepared_type_mismatch (name);

      *params = e.params;
    }

    return e.prep_query.get ();
  }

  void connection::
  clear_prepared_map ()
  {
    for (prepared_map_type::iterator i (prepared_map_.begin ());
         i != prepared_map_.end ();
         ++i)
    {
      if (i->second.params != nullptr)
        i->second.params_deleter (i->second.params);
    }

    prepared_map_.clear ();
  }

  void connection::
  evict_prepared_map ()
  {
    std::size_t n (prepared_map_.size ());
    clear_prepared_map ();
    factory_.database ().statistics ().count_evicted (n);
  }

  void connection::
  recycle ()
  {
    // list_remove () has to advance the head, or the loop would not end. The query objects stay
    // with their holders, without a statement.
    while (prepared_queries_ != nullptr)
    {
      prepared_query_impl* p (prepared_queries_);
      p->stmt.reset ();
      p->list_remove ();
    }
  }

  void connection::
  invalidate_results ()
  {
    while (results_ != nullptr)
    {
      results_->invalidate ();
      results_->list_remove ();
    }
  }
}
