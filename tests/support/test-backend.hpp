// A small in-memory backend built only on the library's public interface,
// for the tests: it records what the library asks of it and can be told to
// fail.
#ifndef VESK_TESTS_SUPPORT_TEST_BACKEND_HPP
#define VESK_TESTS_SUPPORT_TEST_BACKEND_HPP

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <vesk/connection.hpp>
#include <vesk/database.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

namespace vesk_test
{
  // What the backend's operations report, in call order.
  struct backend_log
  {
    std::vector<std::string> calls;
  };

  // Thrown by the backend when told to fail.
  struct backend_error: std::runtime_error
  {
    using std::runtime_error::runtime_error;
  };

  class test_database;

  class test_connection_factory: public vesk::connection_factory
  {
  public:
    explicit test_connection_factory (vesk::database& db)
        : vesk::connection_factory (db) {}
  };

  class test_connection: public vesk::connection
  {
  public:
    test_connection (vesk::connection_factory& f, backend_log& log)
        : vesk::connection (f), log_ (log) {}

    // Both calls are made here, while executed and log_ still exist; the base destructor runs only
    // after they are gone.
    ~test_connection () override
    {
      recycle ();
      clear_prepared_map ();
    }

    // Defined at the end of the namespace block, since it needs test_transaction_impl to be a
    // complete type.
    vesk::transaction_impl*
    begin () override;

    std::size_t
    execute (const char* text, std::size_t length) override
    {
      // Copies exactly length characters, so the text need not end in a null. The log gets the
      // bare word "execute"; the text itself is found only in executed.
      executed.emplace_back (text, length);
      log_.calls.push_back ("execute");
      return length;
    }

    // Exposes the protected parts for the tests.
    using vesk::connection::cache_query_;
    using vesk::connection::lookup_query_;
    using vesk::connection::clear_prepared_map;
    using vesk::connection::invalidate_results;
    using vesk::connection::prepared_entry;
    using vesk::connection::prepared_map_;
    using vesk::connection::prepared_queries_;
    using vesk::connection::results_;

    std::vector<std::string> executed;

  private:
    // Refers to the log of the test_database that owns the connection, so that connection and
    // transaction calls land in one sequence.
    backend_log& log_;
  };

  class test_transaction_impl: public vesk::transaction_impl
  {
  public:
    test_transaction_impl (vesk::database& db, vesk::connection& c,
                           backend_log& log)
        : vesk::transaction_impl (db, c), log_ (log) {}

    ~test_transaction_impl () override
    {
      // The destructor writes to the log too, so an implementation must be deleted before the
      // database that holds the log.
      log_.calls.push_back ("delete");
      ++deleted_count ();
    }

    void
    start () override
    {
      // Logged before the failure check, here and in commit and rollback, so a call that throws
      // still shows up in the log.
      log_.calls.push_back ("start");
      if (fail_start)
        throw backend_error ("start failed");
    }

    void
    commit () override
    {
      log_.calls.push_back ("commit");
      if (fail_commit)
        throw backend_error ("commit failed");
      // The checks run in a fixed order: with fail_commit also set, backend_error is thrown and
      // neither the deadlock nor at_commit is reached.
      if (deadlock_at_commit)
        throw vesk::deadlock ();
      if (at_commit)
        at_commit ();
    }

    void
    rollback () override
    {
      log_.calls.push_back ("rollback");
      if (fail_rollback)
        throw backend_error ("rollback failed");
    }

    // Implementations deleted since the program started.
    static std::size_t&
    deleted_count ()
    {
      // One plain counter for the whole program, not reset between tests: compare it with a value
      // read earlier, not with an absolute number.
      static std::size_t n (0);
      return n;
    }

    // The switches belong to one implementation object and start out off, so set them on the
    // object that begin returned, before the call that is to fail.
    bool fail_start = false;
    bool fail_commit = false;
    bool deadlock_at_commit = false;
    std::function<void ()> at_commit; // run by commit (); may throw
    bool fail_rollback = false;

  private:
    backend_log& log_;
  };

  class test_database: public vesk::database
  {
  public:
    explicit test_database (vesk::database_id id = vesk::id_sqlite)
        : vesk::database (id), factory_ (*this),
          connection_ (new test_connection (factory_, log)) {}

    ~test_database () override {}

    vesk::transaction_impl*
    begin () override
    {
      return new test_transaction_impl (*this, *connection_, log);
    }

    // Serves versions from `versions`; an unknown name has none.
    const vesk::schema_version_migration&
    load_schema_version (const std::string& name) const override
    {
      // Counts every call, also those for unknown names, so a test can tell a repeated load from a
      // cached one. It is mutable because this method is const.
      ++load_count;
      std::map<std::string, vesk::schema_version_migration>::const_iterator i (
        versions.find (name));
      return i != versions.end () ? i->second : none_;
    }

    vesk::connection*
    acquire_connection () override
    {
      // The caller receives a reference of its own and has to release it. The one held by
      // connection_ stays, so that release does not delete the connection.
      connection_->_inc_ref ();
      return connection_.get ();
    }

    test_connection&
    conn () {return *connection_;}

    // Declared before connection_, which keeps a reference to it: members are destroyed in reverse
    // order, so the log outlives the connection's destructor.
    backend_log log;
    std::map<std::string, vesk::schema_version_migration> versions;
    mutable std::size_t load_count = 0;

  private:
    test_connection_factory factory_;
    vesk::details::shared_ptr<test_connection> connection_;
    vesk::schema_version_migration none_;
  };

  inline vesk::transaction_impl* test_connection::
  begin ()
  {
    return new test_transaction_impl (database (), *this, log_);
  }
}

namespace vesk_test
{
  // The test backend's own dialect for dynamic queries: columns as
  // [table].[column], parameters as :1, :2, ... in text order, and the
  // parameters' canonical values beside the text. Written as a stack
  // machine over the postfix clause, independently of any other backend's
  // translation; like every backend's, it checks the clause with
  // vesk::query_structure before it reads a part.
  inline std::string
  translate (const vesk::query_base& q,
             std::vector<vesk::column_value>& values)
  {
    typedef vesk::query_base::clause_part part;
    namespace k = vesk::query_kind;

    // Emptied first because the parameter numbers below are taken from the size of this vector.
    values.clear ();
    // The check has to come first: pop and pop_n do not test whether the stack holds enough
    // operands.
    vesk::query_structure checked (q);
    std::vector<std::string> stack;

    auto pop = [&stack] ()
    {
      std::string r (std::move (stack.back ()));
      stack.pop_back ();
      return r;
    };

    // The n operands on top of the stack, first operand first.
    auto pop_n = [&stack] (std::size_t n)
    {
      std::vector<std::string> r (stack.end () - n, stack.end ());
      stack.resize (stack.size () - n);
      return r;
    };

    // Operands push their text; operators replace their operands with the combined text. For
    // column a, a parameter, equal, column b, is-null, and, the stack goes from "[t].[a]", ":1" to
    // "([t].[a] = :1)", then gains "([t].[b] IS NULL)", and ends as "(([t].[a] = :1) AND ([t].[b]
    // IS NULL))".
    for (const part& p: q.clause ())
    {
      switch (p.kind)
      {
      case part::part_column:
        // A column without a table comes out with empty brackets, as "[].[a]".
        stack.push_back (std::string ("[") +
                         (p.native_info->table ? p.native_info->table : "") +
                         "].[" + p.native_info->column + "]");
        continue;
      case part::part_value_param:
      case part::part_ref_param:
      {
        // The meaning of data depends on the kind of part: here it is the address of the
        // parameter, for native text an index into strings (), and for IN and LIKE a count of
        // operands.
        const vesk::query_param* qp (
          reinterpret_cast<const vesk::query_param*> (p.data));
        vesk::column_value v {};
        p.native_info->to_value (qp->value, v);
        values.push_back (v);
        // The value was appended just before, so the size is this parameter's number, counted from
        // 1: the second parameter gives ":2".
        stack.push_back (":" + std::to_string (values.size ()));
        continue;
      }
      case part::part_native:
        stack.push_back (q.strings ()[p.data]);
        continue;
      case part::part_true:
        stack.push_back ("TRUE");
        continue;
      case part::part_false:
        stack.push_back ("FALSE");
        continue;
      case part::part_not:
        stack.push_back ("(NOT " + pop () + ")");
        continue;
      default:
        break;
      }

      const char* binary (nullptr);
      switch (p.kind)
      {
      case part::part_concat: binary = " "; break;
      case part::part_and: binary = " AND "; break;
      case part::part_or: binary = " OR "; break;
      case part::part_equal: binary = " = "; break;
      case k::part_not_equal: binary = " <> "; break;
      case k::part_less: binary = " < "; break;
      case k::part_greater: binary = " > "; break;
      case k::part_less_equal: binary = " <= "; break;
      case k::part_greater_equal: binary = " >= "; break;
      default: break;
      }

      if (binary != nullptr)
      {
        // The right operand is on top, so y is popped first; the declarators are initialized from
        // left to right. Swapped, "a < b" would turn into "b < a".
        std::string y (pop ()), x (pop ());
        // Concatenation adds no parentheses, since its operands may be mere fragments of native
        // SQL that parentheses would break.
        stack.push_back (p.kind == part::part_concat
                           ? x + binary + y
                           : "(" + x + binary + y + ")");
        continue;
      }

      switch (p.kind)
      {
      case k::part_is_null:
        stack.push_back ("(" + pop () + " IS NULL)");
        break;
      case k::part_is_not_null:
        stack.push_back ("(" + pop () + " IS NOT NULL)");
        break;
      case k::part_in:
      {
        // The tested expression lies below its p.data list values. With data 3, o holds four
        // strings and the result is "([t].[a] IN (:1, :2, :3))".
        std::vector<std::string> o (pop_n (1 + p.data));
        std::string r ("(" + o[0] + " IN (");
        for (std::size_t i (1); i != o.size (); ++i)
          r += (i != 1 ? ", " : "") + o[i];
        stack.push_back (r + "))");
        break;
      }
      case k::part_like:
      {
        // Here data counts the operands beyond the expression and the pattern: 0 for a plain LIKE,
        // 1 when an escape operand follows, which makes o.size () 3.
        std::vector<std::string> o (pop_n (2 + p.data));
        stack.push_back ("(" + o[0] + " LIKE " + o[1] +
                         (o.size () == 3 ? " ESCAPE " + o[2] : "") + ")");
        break;
      }
      case k::part_between:
      {
        std::vector<std::string> o (pop_n (3));
        stack.push_back ("(" + o[0] + " BETWEEN " + o[1] + " AND " + o[2] +
                         ")");
        break;
      }
      default:
        throw std::logic_error ("unknown clause part");
      }
    }

    // An empty clause leaves the stack empty and gives an empty string.
    return stack.empty () ? std::string () : stack.back ();
  }
}

#endif // VESK_TESTS_SUPPORT_TEST_BACKEND_HPP
