// The backend kit's prepared query and query result: the bookkeeping that
// every backend's dynamic queries share (the parameters' bind records, the
// one live result per query, invalidation, the references that keep a
// pooled connection out of its pool while rows are read). A backend names
// its own types in a query_kit and takes the two classes as they are:
//
//   typedef vesk::backend::query_kit<connection, select_statement, bind,
//                                    binding, query_parameter, param_slot>
//     query_kit;
//   typedef vesk::backend::prepared_query<query_kit> prepared_query;
//   typedef vesk::backend::query_result<query_kit> query_result;
//
// and instantiates them once, exported, in its library (extern template
// in its header). Its select_statement has the result enum success,
// truncated, no_data, fetch (), refetch (), free_result () and execute
// (...), and is made from (connection, text, parameter binding, result
// binding). These functions of the backend's namespace are found by
// argument-dependent lookup:
//
//   std::string query_text (head, q, std::vector<query_parameter>& params)
//     the text of head with q's condition, and q's parameters;
//   bind unbound_parameter (const query_parameter& p, param_slot& s)
//     p's bind record before its first value (the statement is prepared
//     with it);
//   void bind_parameter (const query_parameter& p, bind& b, param_slot& s)
//     b from p's current value, converted into s;
//   [[noreturn]] void throw_truncated (select_statement& s)
//     the backend's exception for a value larger than its result buffer.
//
// Use, for a result binding rb of the query's columns:
//
//   details::shared_ptr<prepared_query> pq (
//     new prepared_query (c, "adults", "SELECT ... FROM \"person\"",
//                         age >= 18LL, rb));
//   c.cache_query (pq);                          // the cache owns it now
//   auto q (c.lookup_query<prepared_query> ("adults"));
//   for (auto res (q->execute ()); res->next ();) ...
//
// A prepared query and its results belong to their connection and are
// used by that connection's thread. The rows are read into the result
// image given at preparation, which the caller keeps alive as long as the
// query.
#ifndef VESK_BACKEND_QUERY_RESULT_HPP
#define VESK_BACKEND_QUERY_RESULT_HPP

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/prepared-query.hpp>
#include <vesk/query.hpp>
#include <vesk/result.hpp>

namespace vesk
{
  namespace backend
  {
    // The backend's types that the two classes use.
    template <class Connection, class SelectStatement, class Bind,
              class Binding, class QueryParameter, class ParamSlot>
    struct query_kit
    {
      typedef Connection connection;
      typedef SelectStatement select_statement;
      typedef Bind bind;
      typedef Binding binding;
      typedef QueryParameter query_parameter;
      typedef ParamSlot param_slot;
    };

    template <class K>
    class prepared_query;

    // The rows of one execution of a prepared query. It holds a reference
    // to its connection and to its query. Invalidated (it reads no more
    // rows, its statement's result is freed) when a transaction on its
    // connection ends or its query runs again.
    template <class K>
    class query_result: public vesk::result_impl
    {
    public:
      typedef typename K::select_statement select_statement_type;
      typedef typename select_statement_type::result fetch_result;

      ~query_result () override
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

      // Reads the next row into the query's result image. False at the end
      // and, from then on, for an invalidated result. Throws the backend's
      // database_exception when a value did not fit its buffer (the result
      // is invalidated; use fetch () to grow buffers instead).
      bool
      next ()
      {
        switch (fetch ())
        {
        case select_statement_type::success:
          return true;
        case select_statement_type::no_data:
          return false;
        case select_statement_type::truncated:
          break;
        }

        invalidate ();
        throw_truncated (query_->statement ());
      }

      // The next row, telling about truncation: grow the truncated buffers
      // and call refetch (), which copies them again.
      fetch_result
      fetch ()
      {
        if (!valid_)
          return select_statement_type::no_data;

        fetch_result r (query_->statement ().fetch ());
        if (r == select_statement_type::no_data)
          invalidate ();
        return r;
      }

      fetch_result
      refetch ()
      {
        VESK_ASSERT (valid_);
        return query_->statement ().refetch ();
      }

      bool
      valid () const {return valid_;}

      void
      invalidate () override
      {
        if (valid_)
        {
          valid_ = false;
          if (query_->stmt)
            query_->statement ().free_result ();
        }
      }

    private:
      friend class prepared_query<K>;

      query_result (typename K::connection& c,
                    details::shared_ptr<prepared_query<K>> q)
          : vesk::result_impl (c), query_ (std::move (q)), valid_ (true)
      {
        c._inc_ref ();
        connection_.reset (&c);
      }

      details::shared_ptr<typename K::connection> connection_;
      details::shared_ptr<prepared_query<K>> query_;
      bool valid_;
    };

    template <class K>
    class prepared_query: public vesk::prepared_query_impl
    {
    public:
      typedef typename K::select_statement select_statement_type;
      typedef query_result<K> result_type;

      // Binds the parameters' current values and runs the query's
      // statement (execute (a...)); the previous result of this query is
      // invalidated first. Requires the query to be attached to its
      // connection (a recycled connection detaches its uncached queries).
      template <class... A>
      details::shared_ptr<result_type>
      execute (A... a)
      {
        select_statement_type& st (statement ());

        if (active_ != nullptr)
        {
          active_->invalidate ();
          active_ = nullptr;
        }

        for (std::size_t i (0); i != params_.size (); ++i)
          bind_parameter (params_[i], image_[i], slots_[i]);

        st.execute (a...);

        _inc_ref ();
        details::shared_ptr<result_type> r (new result_type (
          static_cast<typename K::connection&> (conn),
          details::shared_ptr<prepared_query> (this)));
        active_ = r.get ();
        return r;
      }

      const vesk::query_base&
      query () const {return query_;}

      select_statement_type&
      statement ()
      {
        VESK_ASSERT (stmt);
        return static_cast<select_statement_type&> (*stmt);
      }

      // Prepares head followed by q's condition (the backend's query_text)
      // on c. name is the key under which the query may be cached (not
      // copied; null for a query that is never cached). q is copied: value
      // parameters keep their values, reference parameters keep reading
      // the caller's variables. Throws what the preparation throws.
      prepared_query (typename K::connection& c,
                      const char* n,
                      const std::string& head,
                      const vesk::query_base& q,
                      typename K::binding& result)
          : vesk::prepared_query_impl (c), query_ (q), active_ (nullptr)
      {
        name = n;

        std::string text (query_text (head, query_, params_));

        // The slots stay where they are, so the image may point into them.
        slots_.resize (params_.size ());
        image_.reserve (params_.size ());
        for (std::size_t i (0); i != params_.size (); ++i)
          image_.push_back (unbound_parameter (params_[i], slots_[i]));
        param_binding_ =
          typename K::binding (image_.data (), image_.size ());

        stmt.reset (new select_statement_type (c, text, &param_binding_,
                                               result));
      }

      ~prepared_query () override {}

    private:
      friend class query_result<K>;

      vesk::query_base query_;
      std::vector<typename K::query_parameter> params_;
      std::vector<typename K::bind> image_;
      std::vector<typename K::param_slot> slots_;
      typename K::binding param_binding_;
      query_result<K>* active_;
    };

    // Prepares and runs head with q's condition once, on c: a query that
    // is never cached, run with execute (a...).
    template <class K, class... A>
    details::shared_ptr<query_result<K>>
    execute_once (typename K::connection& c,
                  const std::string& head,
                  const vesk::query_base& q,
                  typename K::binding& result,
                  A... a)
    {
      details::shared_ptr<prepared_query<K>> pq (
        new prepared_query<K> (c, nullptr, head, q, result));
      return pq->execute (a...);
    }
  }
}

#endif // VESK_BACKEND_QUERY_RESULT_HPP
