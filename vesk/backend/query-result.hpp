// The backend kit's prepared query and query result: the bookkeeping that
// every backend's dynamic queries share (the parameters' bind records, the
// one live result per query, invalidation, the references that keep a
// pooled connection out of its pool while rows are read). A backend derives
// its two classes from these, naming itself through a kit K:
//
//   struct VESK_SQLITE_EXPORT query_kit {typedef sqlite::connection connection; ...};
//   class VESK_SQLITE_EXPORT query_result:
//     public vesk::backend::query_result_base<query_kit> {...};
//
// K names the backend's connection, select_statement (with its result enum
// success, truncated, no_data and its fetch (), refetch (), free_result ()
// and execute (...)), bind, binding, query_parameter and param_slot, and the
// two derived classes prepared_query and query_result; it supplies
//
//   static bind K::unbound (const query_parameter& p, param_slot& s);
//     the bind record of p before its first value (the statement is
//     prepared with it);
//   [[noreturn]] static void K::truncated (select_statement& s);
//     throws the backend's exception for a value larger than its buffer.
//
// The backend's query_text (head, q, params) and bind_parameter (p, b, s)
// are found by argument-dependent lookup in its namespace.
//
// A prepared query and its results belong to their connection and are
// used by that connection's thread.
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
    template <class K>
    class prepared_query_base;

    // The rows of one execution of a prepared query. It holds a reference
    // to its connection and to its query. Invalidated (it reads no more
    // rows, its statement's result is freed) when a transaction on its
    // connection ends or its query runs again.
    template <class K>
    class query_result_base: public vesk::result_impl
    {
    public:
      typedef typename K::select_statement select_statement_type;
      typedef typename select_statement_type::result fetch_result;

      ~query_result_base () override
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
        K::truncated (query_->statement ());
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

    protected:
      query_result_base (typename K::connection& c,
                         details::shared_ptr<typename K::prepared_query> q)
          : vesk::result_impl (c), query_ (std::move (q)), valid_ (true)
      {
        c._inc_ref ();
        connection_.reset (&c);
      }

    private:
      details::shared_ptr<typename K::connection> connection_;
      details::shared_ptr<typename K::prepared_query> query_;
      bool valid_;
    };

    template <class K>
    class prepared_query_base: public vesk::prepared_query_impl
    {
    public:
      typedef typename K::select_statement select_statement_type;
      typedef typename K::query_result result_type;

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
          details::shared_ptr<typename K::prepared_query> (
            static_cast<typename K::prepared_query*> (this))));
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

    protected:
      // Prepares head followed by q's condition (the backend's query_text)
      // on c. name is the key under which the query may be cached (not
      // copied; null for a query that is never cached). q is copied: value
      // parameters keep their values, reference parameters keep reading
      // the caller's variables. Throws what the preparation throws.
      prepared_query_base (typename K::connection& c,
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
          image_.push_back (K::unbound (params_[i], slots_[i]));
        param_binding_ =
          typename K::binding (image_.data (), image_.size ());

        stmt.reset (new select_statement_type (c, text, &param_binding_,
                                               result));
      }

    private:
      friend class query_result_base<K>;

      vesk::query_base query_;
      std::vector<typename K::query_parameter> params_;
      std::vector<typename K::bind> image_;
      std::vector<typename K::param_slot> slots_;
      typename K::binding param_binding_;
      query_result_base<K>* active_;
    };

    // Prepares and runs head with q's condition once, on c: a query of the
    // backend's class Q that is never cached, run with execute (a...).
    template <class Q, class C, class B, class... A>
    details::shared_ptr<typename Q::result_type>
    execute_once (C& c, const std::string& head, const vesk::query_base& q,
                  B& result, A... a)
    {
      details::shared_ptr<Q> pq (new Q (c, nullptr, head, q, result));
      return pq->execute (a...);
    }
  }
}

#endif // VESK_BACKEND_QUERY_RESULT_HPP
