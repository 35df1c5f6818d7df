// The PostgreSQL backend's adapter for the conformance suite: a schema of
// its own per test on the test server (VESK_PGSQL_CONNINFO), generated-style
// statement texts with $n markers and images for the suite's schema, and
// read-back through the backend's own statements. Without a server every
// test skips (or fails, under CI=true).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <vesk/connection.hpp>
#include <vesk/exceptions.hpp>

#include <vesk/pgsql/connection-factory.hpp>
#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/database.hpp>
#include <vesk/pgsql/query.hpp>
#include <vesk/pgsql/result.hpp>
#include <vesk/pgsql/schema-version.hpp>
#include <vesk/pgsql/statement.hpp>
#include <vesk/pgsql/transaction.hpp>

#include "conformance/backend.hpp"
#include "support/server.hpp"

namespace
{
  using vesk::pgsql::bind;
  using vesk::pgsql::binding;
  using vesk_conformance::person;

  // Parameters run id first, then the five other columns in table order, which is why insert and
  // persist_all put the id in entry 0 and call column_params at b + 1. ON CONFLICT DO NOTHING
  // makes a duplicate id insert no row instead of raising an error, which in PostgreSQL would
  // abort the whole transaction.
  const char insert_text[] =
    "INSERT INTO \"person\"\n"
    "(\"id\",\n"
    "\"first\",\n"
    "\"last\",\n"
    "\"age\",\n"
    "\"score\",\n"
    "\"team\")\n"
    "VALUES\n"
    "($1,\n"
    "$2,\n"
    "$3,\n"
    "$4,\n"
    "$5,\n"
    "$6)\n"
    "ON CONFLICT (\"id\") DO NOTHING";

  // The eight columns stand in the order of the entries that result_binding fills, so the two must
  // change together. The LEFT JOINs keep a person who has no team, or whose team has no city; the
  // joined names are then NULL.
  const char select_text[] =
    "SELECT\n"
    "\"person\".\"id\",\n"
    "\"person\".\"first\",\n"
    "\"person\".\"last\",\n"
    "\"person\".\"age\",\n"
    "\"person\".\"score\",\n"
    "\"person\".\"team\",\n"
    "\"t\".\"name\",\n"
    "\"c\".\"name\"\n"
    "FROM \"person\"\n"
    "LEFT JOIN \"team\" AS \"t\" ON \"t\".\"id\"=\"person\".\"team\"\n"
    "LEFT JOIN \"city\" AS \"c\" ON \"c\".\"id\"=\"t\".\"city\"\n"
    "WHERE \"person\".\"id\"=$1";

  // The key is the last parameter here, unlike in insert_text: column_params fills entries 0 to 4
  // for $1 to $5, and update puts the id in entry 5 for $6.
  const char update_text[] =
    "UPDATE \"person\"\n"
    "SET\n"
    "\"first\"=$1,\n"
    "\"last\"=$2,\n"
    "\"age\"=$3,\n"
    "\"score\"=$4,\n"
    "\"team\"=$5\n"
    "WHERE \"id\"=$6";

  // The same first six columns as select_text but without the joins, so it pairs with a six-entry
  // result binding. The text of a query is joined on after it.
  const char person_head[] =
    "SELECT \"person\".\"id\", \"person\".\"first\", \"person\".\"last\", "
    "\"person\".\"age\", \"person\".\"score\", \"person\".\"team\" "
    "FROM \"person\"";

  // The image of a person: what generated code keeps per object type.
  struct person_image
  {
    // Bind entries hold the addresses of these fields, so an image must stay in place for as long
    // as a statement or binding refers to it. There is no constructor: a field that neither init
    // nor a fetch has filled holds an indeterminate value.
    long long id;
    // Text is a buffer plus a separate byte count; copy writes no terminating zero, so readers
    // must use the count.
    char first[256];
    std::size_t first_size;
    bool first_truncated;
    char last[256];
    std::size_t last_size;
    bool last_truncated;
    long long age;
    double score;
    // On the person side 0 stands for "no team"; in the image team_null carries that, and team has
    // no meaning while it is set.
    long long team;
    bool team_null;
    char team_name[256];
    std::size_t team_name_size;
    bool team_name_null;
    bool team_name_truncated;
    char city_name[256];
    std::size_t city_name_size;
    bool city_name_null;
    bool city_name_truncated;

    // Refills the image in place, so bindings made earlier stay valid and see the new values. The
    // joined names are left alone, since they are only ever read from the database.
    void
    init (const person& p)
    {
      id = p.id;
      copy (first, first_size, p.first);
      copy (last, last_size, p.last);
      age = p.age;
      score = p.score;
      team = p.team;
      // Team 0 goes out as NULL, which the foreign key accepts; a literal 0 would need a team row
      // with that id by commit.
      team_null = p.team == 0;
    }

    static void
    copy (char* b, std::size_t& n, const std::string& s)
    {
      // The limit must match the size of the arrays in person_image. A string of 5 bytes gives n =
      // 5, one of 300 gives n = 256, and an empty one gives 0 with nothing copied.
      n = s.size () < 256 ? s.size () : 256;
      std::memcpy (b, s.data (), n);
    }
  };

  // Result bindings: id, then the columns of mask (8 entries).
  void
  result_binding (person_image& i, unsigned mask, bind* b)
  {
    using namespace vesk_conformance;

    // The id is bound whatever the mask says. The other entries keep their fixed positions, and a
    // column outside the mask is marked by a null buffer pointer rather than by being left out of
    // the array.
    b[0] = bind {&i.id, bind::int8, nullptr, 0, nullptr, nullptr};
    // For a result the capacity bounds what may be written to the buffer, and the size and
    // truncation fields are outputs.
    b[1] = bind {mask & col_first ? i.first : nullptr, bind::text,
                 &i.first_size, sizeof (i.first), nullptr,
                 &i.first_truncated};
    b[2] = bind {mask & col_last ? i.last : nullptr, bind::text,
                 &i.last_size, sizeof (i.last), nullptr, &i.last_truncated};
    b[3] = bind {mask & col_age ? &i.age : nullptr, bind::int8, nullptr, 0,
                 nullptr, nullptr};
    b[4] = bind {mask & col_score ? &i.score : nullptr, bind::float8, nullptr,
                 0, nullptr, nullptr};
    // A null flag is needed here because the column is nullable; the two names below need one
    // because the LEFT JOINs can leave them without a row.
    b[5] = bind {mask & col_team ? &i.team : nullptr, bind::int8, nullptr,
                 0, &i.team_null, nullptr};
    b[6] = bind {mask & col_team_name ? i.team_name : nullptr, bind::text,
                 &i.team_name_size, sizeof (i.team_name), &i.team_name_null,
                 &i.team_name_truncated};
    b[7] = bind {mask & col_city_name ? i.city_name : nullptr, bind::text,
                 &i.city_name_size, sizeof (i.city_name), &i.city_name_null,
                 &i.city_name_truncated};
  }

  // Parameter entries of the five non-key columns, absent unless in mask.
  void
  column_params (person_image& i, unsigned mask, bind* b)
  {
    using namespace vesk_conformance;

    // A parameter buffer is only read, so capacity is 0 and there is no truncation flag; the
    // length comes from first_size, which init sets. The entries hold pointers, so the image may
    // be filled after this call.
    b[0] = bind {mask & col_first ? i.first : nullptr, bind::text,
                 &i.first_size, 0, nullptr, nullptr};
    b[1] = bind {mask & col_last ? i.last : nullptr, bind::text,
                 &i.last_size, 0, nullptr, nullptr};
    b[2] = bind {mask & col_age ? &i.age : nullptr, bind::int8, nullptr, 0,
                 nullptr, nullptr};
    b[3] = bind {mask & col_score ? &i.score : nullptr, bind::float8, nullptr,
                 0, nullptr, nullptr};
    // Passing team_null is what lets a person with team 0 be stored with a NULL reference.
    b[4] = bind {mask & col_team ? &i.team : nullptr, bind::int8, nullptr,
                 0, &i.team_null, nullptr};
  }

  // Builds an independent copy, so the image can be overwritten by the next row. The strings are
  // taken by size, not up to a zero byte.
  person
  to_person (const person_image& i, bool team_loaded)
  {
    person p;
    p.id = i.id;
    p.first.assign (i.first, i.first_size);
    p.last.assign (i.last, i.last_size);
    p.age = i.age;
    p.score = i.score;
    // A NULL team, or one that was not loaded, becomes 0, and the stale value in i.team is not
    // read.
    p.team = team_loaded && !i.team_null ? i.team : 0;
    return p;
  }

  // Needs a current transaction, and one on a PostgreSQL connection, because the downcast is not
  // checked.
  vesk::pgsql::connection&
  current_connection ()
  {
    return static_cast<vesk::pgsql::connection&> (
      vesk::transaction::current ().connection ());
  }

  // A query over whole persons: the result image with every column.
  struct person_query
  {
    // The entries in result point into this very image, so a copied or moved person_query would
    // still refer to the old object. Use an instance where it was constructed, or hold it by
    // pointer as cache does.
    person_image image;
    bind result[6];
    binding result_binding;

    person_query (): result_binding (result, 6)
    {
      // The function called next writes eight entries whatever the mask, so a six-element array
      // would be overrun. Only the first six match the columns of person_head, and those are kept.
      // The leading :: is needed because the member of the same name hides the function.
      bind b[8];
      ::result_binding (image, vesk_conformance::col_person, b);
      std::copy (b, b + 6, result);
    }
  };

  // q ordered by id.
  vesk::query_base
  by_id (const vesk::query_base& q)
  {
    // Works on a copy, so the caller's query is unchanged. The clause goes at the very end, so q
    // must not already carry an ORDER BY of its own.
    vesk::query_base r (q);
    r += " ORDER BY \"person\".\"id\"";
    return r;
  }

  // r must have been executed with q's own binding, because next() delivers the row into q.image
  // and not into r. Each row is copied out before the following next() overwrites the image; no
  // rows gives an empty vector.
  std::vector<person>
  read_all (person_query& q, vesk::pgsql::query_result& r)
  {
    std::vector<person> v;
    while (r.next ())
      v.push_back (to_person (q.image, true));
    return v;
  }

  // A prepared query with the image it reads into; cached with the query
  // as its parameters.
  typedef person_query cached_image;

  // Object operations such as insert, select and query run on the current transaction's
  // connection, while those that take a database or connection work on the one given. Both rely on
  // unchecked downcasts to the pgsql types, so they accept only objects of this backend.
  class pgsql_backend: public vesk_conformance::backend
  {
  public:
    vesk::database_id
    id () const override {return vesk::id_pgsql;}

    // Without a server no test can run: each skips, saying why, or fails
    // under CI. Asked once per process.
    std::string
    unavailable () override
    {
      // The lambda runs once, when the static is initialized, and its answer is reused by later
      // calls. An empty string means that the server is available.
      static const std::string why ([] {
        std::string w;
        return vesk_test::server_available (w)
                 ? std::string ()
                 : w + " (the pgsql tests need a server)";
      } ());
      return why;
    }

    bool
    unavailable_is_failure () const override {return vesk_test::in_ci ();}

    // A database is a schema of its own on the test server, first on the
    // search_path of every connection that open () makes. A missing one is
    // a database name on the same server that nobody created.
    std::string
    create_database () override
    {
      std::unique_ptr<vesk_test::test_schema> s (new vesk_test::test_schema);
      // The name is copied out first because s is null once it has been moved into the map.
      std::string name (s->name ());
      std::lock_guard<std::mutex> l (mutex_);
      schemas_[name] = std::move (s);
      return name;
    }

    void
    drop_database (const std::string& name) noexcept override
    {
      std::lock_guard<std::mutex> l (mutex_);
      // Erasing the entry destroys the test_schema it owns; an unknown name is ignored. Afterwards
      // conninfo treats the name as a database name instead.
      schemas_.erase (name);
    }

    std::string
    missing_database (const std::string& name) override
    {
      // The result is not registered in schemas_, so conninfo takes its dbname branch and a
      // connection attempt targets a database of that name.
      return "vesk_missing_" + name;
    }

    bool
    database_exists (const std::string& name) override
    {
      // Connects with the base connection string, not through conninfo (name): a missing database
      // could not be connected to in order to ask about it.
      vesk_test::pgconn_ptr c (
        vesk_test::raw_connect (vesk_test::env ("VESK_PGSQL_CONNINFO")));
      std::string n;
      // Doubles single quotes so that the name can stand inside an SQL literal: o'k becomes o''k.
      for (char ch: name)
      {
        if (ch == '\'')
          n += '\'';
        n += ch;
      }
      // A name may denote a schema or a database, so both catalogs are counted and added. The sum
      // comes back as text: "0" means neither exists, while a schema alone gives "1".
      return vesk_test::raw_exec (
               c.get (),
               "SELECT (SELECT count (*) FROM pg_namespace WHERE nspname = '" +
                 n + "') + (SELECT count (*) FROM pg_database "
                     "WHERE datname = '" + n + "')") != "0";
    }

    std::unique_ptr<vesk::database>
    open (const std::string& name, std::size_t pool) override
    {
      // A pool size of 0 selects the database's default factory; any other size is the maximum of
      // a pool with no minimum and no limit on waiting.
      if (pool != 0)
        return open_pool (name, pool, 0,
                          vesk::connection_pool::wait_forever);

      return std::unique_ptr<vesk::database> (
        new vesk::pgsql::database (conninfo (name)));
    }

    std::unique_ptr<vesk::database>
    open_pool (const std::string& name, std::size_t max_connections,
               std::size_t min_connections,
               std::chrono::milliseconds acquire_timeout) override
    {
      // PostgreSQL waits for row locks by default. The factory's timeout of
      // zero waits without limit.
      using std::chrono::milliseconds;
      return std::unique_ptr<vesk::database> (new vesk::pgsql::database (
        conninfo (name),
        vesk::pgsql::connection_pool_factory::maker (
          max_connections, min_connections,
          acquire_timeout == vesk::connection_pool::wait_forever
            ? milliseconds::zero ()
            : acquire_timeout)));
    }

    const vesk::connection_pool&
    pool (vesk::database& db) override
    {
      // Neither cast is checked: db must be a pgsql database whose factory is a
      // connection_pool_factory, as open_pool makes it.
      return static_cast<vesk::pgsql::connection_pool_factory&> (
               static_cast<vesk::pgsql::database&> (db).factory ())
        .pool ();
    }

    // The connection string of the database name.
    std::string
    conninfo (const std::string& name)
    {
      std::string ci;
      {
        // The lock covers the use of the entry as well as the lookup, since a concurrent
        // drop_database could destroy the test_schema while its string is being copied.
        std::lock_guard<std::mutex> l (mutex_);
        // Uses find because operator[] would insert a null pointer for an unknown name, and that
        // would then be dereferenced.
        auto i (schemas_.find (name));
        ci = i != schemas_.end ()
               ? i->second->conninfo ()
               : vesk_test::with_option (vesk_test::env ("VESK_PGSQL_CONNINFO"),
                                         "dbname", name);
      }

      return ci;
    }

    std::string
    sql_type (column_type t) const override
    {
      switch (t)
      {
      case key_type: return "bigint PRIMARY KEY";
      case integer_type: return "bigint";
      case text_type: return "text";
      }
      return "";
    }

    // An error aborts the whole transaction: only a rollback ends it.
    bool
    failed_statement_keeps_transaction () const override {return false;}

    // text refuses a zero byte (SQLSTATE 22021); bytea keeps one.
    bool
    text_keeps_zero_bytes () const override {return false;}

    // PostgreSQL takes no write lock up front: a plain BEGIN.
    vesk::transaction_impl*
    begin_write (vesk::database& db) override
    {
      return db.begin ();
    }

    void
    create_tables (vesk::database& db) override
    {
      // The order matters: a table must exist before another can reference it. The reference from
      // person to team is checked only at commit, so a person may be inserted before its team
      // within one transaction; the one from team to city is checked at once. The defaults apply
      // to columns that an INSERT leaves out, so a person stored without a last name gets
      // 'unknown'.
      db.execute (
        "CREATE TABLE \"city\" (\n"
        "  \"id\" bigint PRIMARY KEY,\n"
        "  \"name\" text NOT NULL);\n"
        "CREATE TABLE \"team\" (\n"
        "  \"id\" bigint PRIMARY KEY,\n"
        "  \"name\" text NOT NULL,\n"
        "  \"city\" bigint REFERENCES \"city\" (\"id\"));\n"
        "CREATE TABLE \"person\" (\n"
        "  \"id\" bigint PRIMARY KEY,\n"
        "  \"first\" text NOT NULL DEFAULT '',\n"
        "  \"last\" text NOT NULL DEFAULT 'unknown',\n"
        "  \"age\" bigint NOT NULL DEFAULT 0 CHECK (\"age\" >= 0),\n"
        "  \"score\" float8 DEFAULT 1.5,\n"
        "  \"team\" bigint REFERENCES \"team\" (\"id\")\n"
        "    DEFERRABLE INITIALLY DEFERRED)");
    }

    bool
    insert (const person& p, unsigned mask) override
    {
      person_image i;
      i.init (p);

      bind b[6];
      b[0] = bind {&i.id, bind::int8, nullptr, 0, nullptr, nullptr};
      column_params (i, mask, b + 1);
      binding pb (b, 6);

      vesk::pgsql::insert_statement st (current_connection (), insert_text,
                                         true, pb);
      return st.execute ();
    }

    // Writes the id and the masked columns to v and leaves its other fields as they were. When
    // there is no such row it returns false with v untouched, but text is set even then.
    bool
    select (long long id, unsigned mask, vesk_conformance::person_view& v,
            std::string& text) override
    {
      person_image i;
      bind r[8];
      result_binding (i, mask, r);
      binding rb (r, 8);

      long long key (id);
      bind p[1] = {{&key, bind::int8, nullptr, 0, nullptr, nullptr}};
      binding pb (p, 1);

      vesk::pgsql::select_statement st (current_connection (), select_text,
                                         true, true, &pb, rb);
      text = st.text ();

      st.execute ();
      vesk::pgsql::select_statement::result res (st.fetch ());
      // The row is already in the image by now, so the result can be released before the outcome
      // is examined, which covers the early return too.
      st.free_result ();

      if (res == vesk::pgsql::select_statement::no_data)
        return false;

      using namespace vesk_conformance;
      v.p.id = i.id;
      // Columns outside the mask had no buffer bound, so their image fields are indeterminate and
      // must not be read.
      if (mask & col_first) v.p.first.assign (i.first, i.first_size);
      if (mask & col_last) v.p.last.assign (i.last, i.last_size);
      if (mask & col_age) v.p.age = i.age;
      if (mask & col_score) v.p.score = i.score;
      if (mask & col_team) v.p.team = i.team_null ? 0 : i.team;
      // NULL and an empty name both come out as "". A person without a team therefore gets "" for
      // the team name and for the city name.
      if (mask & col_team_name)
        v.team_name = i.team_name_null
          ? "" : std::string (i.team_name, i.team_name_size);
      if (mask & col_city_name)
        v.city_name = i.city_name_null
          ? "" : std::string (i.city_name, i.city_name_size);
      return true;
    }

    std::size_t
    update (const person& p, unsigned mask) override
    {
      person_image i;
      i.init (p);

      bind b[6];
      column_params (i, mask, b);
      b[5] = bind {&i.id, bind::int8, nullptr, 0, nullptr, nullptr};
      binding pb (b, 6);

      vesk::pgsql::update_statement st (current_connection (), update_text,
                                         true, pb);
      // With a mask of 0 none of the five SET entries has a buffer, which leaves nothing to
      // update; an empty statement is not executed and counts as 0 rows.
      return st.empty () ? 0 : st.execute ();
    }

    // Sends the whole batch through one statement and one image. The binding is set up once,
    // before the image has any values, and the callback refills the same image for the person at
    // index k.
    void
    persist_all (const std::vector<person>& ps,
                 const fill_hook& before_fill) override
    {
      person_image i;
      bind b[6];
      b[0] = bind {&i.id, bind::int8, nullptr, 0, nullptr, nullptr};
      column_params (i, vesk_conformance::col_person, b + 1);
      binding pb (b, 6);

      vesk::pgsql::insert_statement st (current_connection (), insert_text,
                                         true, pb);

      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      st.execute (ps.size (),
                  [&i, &ps, &before_fill] (std::size_t k)
                  {
                    // The hook runs before the image is touched for k, so it can act, or throw,
                    // ahead of that person's values.
                    if (before_fill)
                      before_fill (k);
                    i.init (ps[k]);
                  },
                  mex);

      // Failures collected during the batch are reported together, once execute has returned.
      // prepare must come before the throw, which throws a copy of mex.
      if (!mex.empty ())
      {
        mex.prepare ();
        throw mex;
      }
    }

    std::vector<person>
    query (const vesk::query_base& q) override
    {
      // Declared before the result so that it is destroyed after it: the result writes into this
      // object's image.
      person_query pq;
      vesk::details::shared_ptr<vesk::pgsql::query_result> r (
        vesk::pgsql::execute_query (current_connection (), person_head,
                                     by_id (q),
                                     pq.result_binding));
      return read_all (pq, *r);
    }

    void
    cache_query (vesk::connection& c, const char* name,
                 const vesk::query_base& q) override
    {
      cache (static_cast<vesk::pgsql::connection&> (c), name, q);
    }

    // Returns false and leaves v alone if the connection has no query of this name; otherwise v is
    // replaced, not appended to. The image is only borrowed here, as cache handed its ownership to
    // the connection.
    bool
    run_cached (vesk::connection& c, const char* name,
                std::vector<person>& v) override
    {
      vesk::pgsql::connection& sc (static_cast<vesk::pgsql::connection&> (c));
      cached_image* image (nullptr);
      vesk::details::shared_ptr<vesk::pgsql::prepared_query> pq (
        sc.lookup_query<vesk::pgsql::prepared_query> (name, image));
      if (!pq)
        return false;

      vesk::details::shared_ptr<vesk::pgsql::query_result> r (
        pq->execute ());
      v = read_all (*image, *r);
      return true;
    }

    void
    register_query_factory (vesk::database& db, const char* name,
                            const vesk::query_base& q) override
    {
      db.query_factory (name,
                        [q] (const char* n, vesk::connection& c)
                        {
                          cache (static_cast<vesk::pgsql::connection&> (c),
                                 n, q);
                        });
    }

    void
    save_schema_version (vesk::database& db, const std::string& name,
                         std::size_t version, bool migration) override
    {
      vesk::pgsql::save_schema_version (db, name, version, migration);
    }

    // Gives one string per row, with the flag printed as 0 or 1: name "core", version 3, migration
    // true reads "core 3 1". It takes its connection from db rather than from the current
    // transaction, so none need be active.
    std::vector<std::string>
    schema_version_rows (vesk::database& db) override
    {
      vesk::pgsql::database& sdb (static_cast<vesk::pgsql::database&> (db));
      vesk::details::shared_ptr<vesk::pgsql::connection> c (
        sdb.connection ());

      char name[256];
      std::size_t name_size;
      long long version;
      bool migration;
      bind r[3] = {
        {name, bind::text, &name_size, sizeof (name), nullptr, nullptr},
        {&version, bind::int8, nullptr, 0, nullptr, nullptr},
        {&migration, bind::boolean, nullptr, 0, nullptr, nullptr}};
      binding rb (r, 3);

      vesk::pgsql::select_statement st (
        *c,
        "SELECT \"name\", \"version\", \"migration\" FROM " +
          vesk::pgsql::quote_identifier (sdb.version_table ()) +
          " ORDER BY \"name\"",
        nullptr, rb);

      std::vector<std::string> v;
      st.execute ();
      // The same three locals receive each row, so the text is built before the next fetch. The
      // loop ends at the first result other than success.
      while (st.fetch () == vesk::pgsql::select_statement::success)
      {
        std::ostringstream o;
        o << std::string (name, name_size) << ' ' << version << ' '
          << migration;
        v.push_back (o.str ());
      }
      st.free_result ();
      return v;
    }

    // No orphans behind the foreign keys (the checks that the server's
    // own constraints make at commit, counted again).
    bool
    integrity_ok (vesk::database& db) override
    {
      vesk::details::shared_ptr<vesk::pgsql::connection> c (
        static_cast<vesk::pgsql::database&> (db).connection ());

      // Starts at -1 so that a value that was never fetched cannot pass for a count of zero.
      long long orphans (-1);
      bind r[1] = {{&orphans, bind::int8, nullptr, 0, nullptr, nullptr}};
      binding rb (r, 1);

      // Adds the persons whose team is missing to the teams whose city is missing; one of the
      // first and none of the second gives 1, hence false. NULL references are excluded, since
      // they refer to nothing.
      vesk::pgsql::select_statement st (
        *c,
        std::string (
          "SELECT (SELECT count (*) FROM \"person\" p WHERE p.\"team\" IS "
          "NOT NULL AND NOT EXISTS (SELECT 1 FROM \"team\" t WHERE t.\"id\" "
          "= p.\"team\")) + (SELECT count (*) FROM \"team\" t WHERE "
          "t.\"city\" IS NOT NULL AND NOT EXISTS (SELECT 1 FROM \"city\" c "
          "WHERE c.\"id\" = t.\"city\"))"),
        nullptr, rb);
      st.execute ();
      bool ok (st.fetch () == vesk::pgsql::select_statement::success &&
               orphans == 0);
      st.free_result ();
      return ok;
    }

  private:
    // Guards schemas_, which is used by create_database, drop_database and conninfo.
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<vesk_test::test_schema>> schemas_;

    static void
    cache (vesk::pgsql::connection& c, const char* name,
           const vesk::query_base& q)
    {
      // The image lives on the heap because the prepared query keeps using its binding after this
      // function returns. Moving the unique_ptr into the connection's cache transfers ownership
      // without changing the image's address, so the pointers in the binding stay valid.
      std::unique_ptr<cached_image> image (new cached_image);
      vesk::details::shared_ptr<vesk::pgsql::prepared_query> pq (
        new vesk::pgsql::prepared_query (
          c, name, person_head, by_id (q),
          image->result_binding));
      c.cache_query (pq, std::move (image));
    }
  };
}

namespace vesk_conformance
{
  backend&
  current_backend ()
  {
    // Constructed on the first call and shared by later ones, so the schemas registered through
    // one call are known to the next.
    static pgsql_backend b;
    return b;
  }

  vesk::database_id
  backend_id ()
  {
    return vesk::id_pgsql;
  }
}
