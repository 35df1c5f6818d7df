// The skeleton backend: the least that a backend writes, on the core's
// abstract classes alone. It is compiled and run (skeleton_test, and the
// install check in tests/consumer/), and the README quotes it.
//
// Its database system is a journal in memory: the statements run in a
// transaction wait on the transaction's connection and join the database's
// journal when the transaction commits. A real backend talks to its system
// where this one appends to a vector; the current transaction, callbacks,
// tracer settings, the prepared-query cache and the schema-version records
// come from the core. Any number of threads may run transactions at once,
// each on a connection of its own.
#ifndef VESK_SKELETON_SKELETON_HPP
#define VESK_SKELETON_SKELETON_HPP

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <vesk/vesk.hpp>

// readme: begin
namespace vesk
{
  namespace skeleton
  {
    // A system that vesk/forward.hpp does not name takes an id of its own.
    const database_id id_skeleton (static_cast<database_id> (100));

    class connection_factory: public vesk::connection_factory
    {
    public:
      explicit connection_factory (vesk::database& db)
          : vesk::connection_factory (db) {}
    };

    class connection: public vesk::connection
    {
    public:
      explicit connection (connection_factory& f): vesk::connection (f) {}
      ~connection () override {recycle (); clear_prepared_map ();}

      vesk::transaction_impl*
      begin () override;

      // Reports the statement to the tracer in effect, runs it, and reports
      // how it ended.
      std::size_t
      execute (const char* text, std::size_t n) override
      {
        std::string s (text, n);
        vesk::execution_trace trace;
        trace.start (tracer_in_effect (), *this, s.c_str ()); // may stop it
        try
        {
          pending.push_back (s);
        }
        catch (...)
        {
          trace.fail ();
          throw;
        }
        trace.finish (0, false); // the rows it changed: a journal has none
        return 0;
      }

      std::vector<std::string> pending; // of the current transaction
    };

    class database: public vesk::database
    {
    public:
      database (): vesk::database (id_skeleton), factory_ (*this) {}

      // A transaction on a connection of its own.
      vesk::transaction_impl*
      begin () override {return connection ()->begin ();}

      // Runs with the schema-version mutex held: a real backend reads its
      // version table here, on a connection it need not wait for. This
      // one has no table; the core's setters keep what schema code sets.
      const vesk::schema_version_migration&
      load_schema_version (const std::string&) const override {return none_;}

      vesk::connection*
      acquire_connection () override
      {
        return new skeleton::connection (factory_);
      }

      // Appends the statements of a committing transaction: all or none.
      void
      commit (std::vector<std::string>& statements)
      {
        std::lock_guard<std::mutex> l (mutex_);
        journal_.reserve (journal_.size () + statements.size ()); // may throw
        for (std::string& s: statements)
          journal_.push_back (std::move (s));
        statements.clear ();
      }

      std::vector<std::string>
      journal () const
      {
        std::lock_guard<std::mutex> l (mutex_);
        return journal_;
      }

    private:
      connection_factory factory_;
      vesk::schema_version_migration none_;
      mutable std::mutex mutex_;
      std::vector<std::string> journal_; // committed statements, in order
    };

    // Holds a reference to its connection for as long as it lives.
    class transaction_impl: public vesk::transaction_impl
    {
    public:
      explicit transaction_impl (details::shared_ptr<skeleton::connection> c)
          : vesk::transaction_impl (c->database (), *c), conn_ (std::move (c))
      {
      }

      void start () override {conn_->pending.clear ();}
      void rollback () override {conn_->pending.clear ();}

      // A commit that throws has committed nothing.
      void
      commit () override
      {
        static_cast<skeleton::database&> (database ()).commit (conn_->pending);
      }

    private:
      details::shared_ptr<skeleton::connection> conn_;
    };

    inline vesk::transaction_impl* connection::
    begin ()
    {
      _inc_ref (); // the transaction's reference
      return new transaction_impl (details::shared_ptr<connection> (this));
    }
  }
}
// readme: end

#endif // VESK_SKELETON_SKELETON_HPP
