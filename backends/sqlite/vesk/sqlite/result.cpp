#include <vesk/sqlite/result.hpp>

#include <vesk/details/assert.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/exceptions.hpp>

namespace vesk
{
  namespace sqlite
  {
    // query_result
    //
    query_result::
    query_result (sqlite::connection& c, details::shared_ptr<prepared_query> q)
        : vesk::result_impl (c), query_ (std::move (q)), valid_ (true)
    {
      c._inc_ref ();
      connection_.reset (&c);
    }

    query_result::
    ~query_result ()
    {
      if (valid_ && query_->stmt)
        query_->statement ().free_result ();

      if (query_->active_ == this)
        query_->active_ = nullptr;

      // Everything that touches the connection happens before its
      // reference goes: a pooled connection may be handed to another
      // thread at once.
      if (next_ != this)
        list_remove ();

      query_.reset ();
      connection_.reset ();
    }

    void query_result::
    invalidate ()
    {
      if (valid_)
      {
        valid_ = false;
        if (query_->stmt)
          query_->statement ().free_result ();
      }
    }

    select_statement::result query_result::
    fetch ()
    {
      if (!valid_)
        return select_statement::no_data;

      select_statement::result r (query_->statement ().fetch ());
      if (r == select_statement::no_data)
        invalidate ();
      return r;
    }

    select_statement::result query_result::
    refetch ()
    {
      VESK_ASSERT (valid_);
      return query_->statement ().refetch ();
    }

    bool query_result::
    next ()
    {
      switch (fetch ())
      {
      case select_statement::success:
        return true;
      case select_statement::no_data:
        return false;
      case select_statement::truncated:
        break;
      }

      invalidate ();
      throw database_exception (SQLITE_TOOBIG,
                                "value larger than its result buffer",
                                query_->statement ().text ());
    }

    // prepared_query
    //
    prepared_query::
    prepared_query (sqlite::connection& c,
                    const char* n,
                    const std::string& head,
                    const vesk::query_base& q,
                    binding& result)
        : vesk::prepared_query_impl (c), query_ (q), active_ (nullptr)
    {
      name = n;

      std::string text (query_text (head, query_, params_));

      image_.resize (params_.size (), bind {nullptr, bind::integer, nullptr, 0,
                                           nullptr, nullptr});
      slots_.resize (params_.size ());
      param_binding_ = binding (image_.data (), image_.size ());

      stmt.reset (new select_statement (c, text, &param_binding_, result));
    }

    prepared_query::
    ~prepared_query ()
    {
    }

    select_statement& prepared_query::
    statement ()
    {
      VESK_ASSERT (stmt);
      return static_cast<select_statement&> (*stmt);
    }

    details::shared_ptr<query_result> prepared_query::
    execute ()
    {
      select_statement& st (statement ());

      if (active_ != nullptr)
      {
        active_->invalidate ();
        active_ = nullptr;
      }

      for (std::size_t i (0); i != params_.size (); ++i)
        bind_parameter (params_[i], image_[i], slots_[i]);

      st.execute ();

      _inc_ref ();
      details::shared_ptr<query_result> r (
        new query_result (static_cast<sqlite::connection&> (conn),
                          details::shared_ptr<prepared_query> (this)));
      active_ = r.get ();
      return r;
    }

    details::shared_ptr<query_result>
    execute_query (sqlite::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result)
    {
      details::shared_ptr<prepared_query> pq (
        new prepared_query (c, nullptr, head, q, result));
      return pq->execute ();
    }
  }
}
