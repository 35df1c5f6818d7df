#include <vesk/pgsql/result.hpp>

#include <vesk/details/assert.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    // query_result
    //
    query_result::
    query_result (pgsql::connection& c, details::shared_ptr<prepared_query> q)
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
      throw database_exception ("", "value larger than its result buffer");
    }

    // prepared_query
    //
    prepared_query::
    prepared_query (pgsql::connection& c,
                    const char* n,
                    const std::string& head,
                    const vesk::query_base& q,
                    binding& result)
        : vesk::prepared_query_impl (c), query_ (q), active_ (nullptr)
    {
      name = n;

      std::string text (query_text (head, query_, params_));

      // The statement is prepared with the parameters' declared types; the
      // slots stay where they are, so the image may point into them.
      slots_.resize (params_.size ());
      image_.resize (params_.size ());
      for (std::size_t i (0); i != params_.size (); ++i)
        image_[i] = bind {&slots_[i], parameter_type (*params_[i].column),
                          &slots_[i].size, 0, &slots_[i].null, nullptr};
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
    execute (bool streaming)
    {
      select_statement& st (statement ());

      if (active_ != nullptr)
      {
        active_->invalidate ();
        active_ = nullptr;
      }

      for (std::size_t i (0); i != params_.size (); ++i)
        bind_parameter (params_[i], image_[i], slots_[i]);

      st.execute (streaming);

      _inc_ref ();
      details::shared_ptr<query_result> r (
        new query_result (static_cast<pgsql::connection&> (conn),
                          details::shared_ptr<prepared_query> (this)));
      active_ = r.get ();
      return r;
    }

    details::shared_ptr<query_result>
    execute_query (pgsql::connection& c,
                   const std::string& head,
                   const vesk::query_base& q,
                   binding& result,
                   bool streaming)
    {
      details::shared_ptr<prepared_query> pq (
        new prepared_query (c, nullptr, head, q, result));
      return pq->execute (streaming);
    }
  }
}
