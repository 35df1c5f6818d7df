// The SQLite backend's adapter for the conformance suite: a database file
// per test, generated-style statement texts and images for the suite's
// schema, and read-back through SQLite's own statements.
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <vesk/connection.hpp>
#include <vesk/exceptions.hpp>

#include <vesk/sqlite/connection-factory.hpp>
#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/database.hpp>
#include <vesk/sqlite/query.hpp>
#include <vesk/sqlite/result.hpp>
#include <vesk/sqlite/schema-version.hpp>
#include <vesk/sqlite/statement.hpp>
#include <vesk/sqlite/transaction.hpp>

#include "conformance/backend.hpp"
#include "support/temp-dir.hpp"

namespace
{
  using vesk::sqlite::bind;
  using vesk::sqlite::binding;
  using vesk_conformance::person;

  // The key's placeholder comes first and the five other columns follow in the order in which
  // column_params fills its entries. insert and persist_all therefore put the id at b[0] and pass
  // b + 1 for the rest; a column moved here must move there too.
  const char insert_text[] =
    "INSERT INTO \"person\"\n"
    "(\"id\",\n"
    "\"first\",\n"
    "\"last\",\n"
    "\"age\",\n"
    "\"score\",\n"
    "\"team\")\n"
    "VALUES\n"
    "(?,\n"
    "?,\n"
    "?,\n"
    "?,\n"
    "?,\n"
    "?)";

  // The eight columns stand in the order of the entries that result_binding fills. The joins are
  // LEFT joins so that a person without a team, or with a team that has no city, still gives a
  // row; the names then come back as NULL, which is why the image keeps a null flag for each of
  // them.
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
    "WHERE \"person\".\"id\"=?";

  // The key is the last placeholder here, not the first as in insert_text, so update starts
  // column_params at b[0] and puts the id at b[5].
  const char update_text[] =
    "UPDATE \"person\"\n"
    "SET\n"
    "\"first\"=?,\n"
    "\"last\"=?,\n"
    "\"age\"=?,\n"
    "\"score\"=?,\n"
    "\"team\"=?\n"
    "WHERE \"id\"=?";

  // These are the first six columns of select_text in the same order, without the joined names, so
  // person_query can reuse the first six entries of result_binding. Queries pass their condition
  // and ordering separately, through by_id.
  const char person_head[] =
    "SELECT \"person\".\"id\", \"person\".\"first\", \"person\".\"last\", "
    "\"person\".\"age\", \"person\".\"score\", \"person\".\"team\" "
    "FROM \"person\"";

  // The image of a person: what generated code keeps per object type.
  struct person_image
  {
    long long id;
    // Text is kept as bytes plus a size, with no terminator, so a reader has to use first_size and
    // never treat the buffer as a C string.
    char first[256];
    std::size_t first_size;
    bool first_truncated;
    char last[256];
    std::size_t last_size;
    bool last_truncated;
    long long age;
    double score;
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

    // Fills just what goes in as a parameter: the truncation flags and the joined names are left
    // unset, since only a fetch writes them. It writes in place, so bind entries that already
    // point into this image stay valid when it is called again for another person.
    void
    init (const person& p)
    {
      id = p.id;
      copy (first, first_size, p.first);
      copy (last, last_size, p.last);
      age = p.age;
      score = p.score;
      team = p.team;
      // Team 0 stands for "no team" in a person and is stored as NULL, which also keeps it from
      // being a reference to a team with id 0. to_person and select turn NULL back into 0.
      team_null = p.team == 0;
    }

    // Copies at most 256 bytes, the size of the image's text buffers, and sets n to the number
    // copied: a 5-byte string gives n = 5, a 300-byte one gives n = 256.
    static void
    copy (char* b, std::size_t& n, const std::string& s)
    {
      n = s.size () < 256 ? s.size () : 256;
      std::memcpy (b, s.data (), n);
    }
  };

  // Result bindings: id, then the columns of mask (8 entries).
  void
  result_binding (person_image& i, unsigned mask, bind* b)
  {
    using namespace vesk_conformance;

    // The id is bound whatever the mask says, so an empty mask still reads the key.
    b[0] = vesk::sqlite::bind_value (i.id);
    // A null buffer marks the column as absent from the statement; the other fields of the entry
    // may stay filled in. For a result the entry also carries the buffer's capacity and a flag for
    // a value that did not fit.
    b[1] = bind {mask & col_first ? i.first : nullptr, bind::text,
                 &i.first_size, sizeof (i.first), nullptr,
                 &i.first_truncated};
    b[2] = bind {mask & col_last ? i.last : nullptr, bind::text,
                 &i.last_size, sizeof (i.last), nullptr, &i.last_truncated};
    b[3] = bind {mask & col_age ? &i.age : nullptr, bind::integer, nullptr, 0,
                 nullptr, nullptr};
    b[4] = bind {mask & col_score ? &i.score : nullptr, bind::real, nullptr,
                 0, nullptr, nullptr};
    // The team may be NULL in the table, so its entry has a null flag, unlike the four columns
    // before it.
    b[5] = bind {mask & col_team ? &i.team : nullptr, bind::integer, nullptr,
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

    // The caller chooses where the five entries start: b + 1 behind the key for an INSERT, b
    // itself for an UPDATE. Parameters need no capacity or truncation flag, because the size field
    // already says how many bytes to send.
    b[0] = bind {mask & col_first ? i.first : nullptr, bind::text,
                 &i.first_size, 0, nullptr, nullptr};
    b[1] = bind {mask & col_last ? i.last : nullptr, bind::text,
                 &i.last_size, 0, nullptr, nullptr};
    b[2] = bind {mask & col_age ? &i.age : nullptr, bind::integer, nullptr, 0,
                 nullptr, nullptr};
    b[3] = bind {mask & col_score ? &i.score : nullptr, bind::real, nullptr,
                 0, nullptr, nullptr};
    // With team_null set, NULL is sent and the 0 in i.team is not used.
    b[4] = bind {mask & col_team ? &i.team : nullptr, bind::integer, nullptr,
                 0, &i.team_null, nullptr};
  }

  // Makes a person that owns its strings, so the image can be overwritten by the next row
  // afterwards. With team_loaded false the team becomes 0 without a look at the image's team
  // fields, which would then be unset.
  person
  to_person (const person_image& i, bool team_loaded)
  {
    person p;
    p.id = i.id;
    p.first.assign (i.first, i.first_size);
    p.last.assign (i.last, i.last_size);
    p.age = i.age;
    p.score = i.score;
    p.team = team_loaded && !i.team_null ? i.team : 0;
    return p;
  }

  // Needs a current transaction, and one on a SQLite connection, as the static_cast checks nothing
  // at run time. Going through the current transaction lets insert, select, update, persist_all
  // and query do without a connection argument.
  vesk::sqlite::connection&
  current_connection ()
  {
    return static_cast<vesk::sqlite::connection&> (
      vesk::transaction::current ().connection ());
  }

  // A query over whole persons: the result image with every column.
  struct person_query
  {
    // The entries in result hold addresses inside this image. The entries of a copied person_query
    // would still point into the original, so an object of this type has to stay where it was
    // built.
    person_image image;
    bind result[6];
    binding result_binding;

    person_query (): result_binding (result, 6)
    {
      // result_binding writes eight entries, hence the larger temporary array. Only the first six
      // are kept, because person_head does not select the team and city names.
      bind b[8];
      ::result_binding (image, vesk_conformance::col_person, b);
      std::copy (b, b + 6, result);
    }
  };

  // q ordered by id.
  vesk::query_base
  by_id (const vesk::query_base& q)
  {
    // Works on a copy, so the caller's query stays as it was and can be used again. The clause
    // goes at the end, so q must not bring an ORDER BY of its own. The fixed order makes the
    // returned vectors comparable.
    vesk::query_base r (q);
    r += " ORDER BY \"person\".\"id\"";
    return r;
  }

  // r must have been run with q's own result_binding: each next () overwrites q.image, and
  // to_person copies the row out before the following step. Passing true is right because
  // person_head selects the team.
  std::vector<person>
  read_all (person_query& q, vesk::sqlite::query_result& r)
  {
    std::vector<person> v;
    while (r.next ())
      v.push_back (to_person (q.image, true));
    return v;
  }

  // A prepared query with the image it reads into; cached with the query
  // as its parameters.
  typedef person_query cached_image;

  // The suite hands over general database and connection references, which the methods cast down
  // to the SQLite types without a check, so they must be given objects that this backend opened.
  class sqlite_backend: public vesk_conformance::backend
  {
  public:
    vesk::database_id
    id () const override {return vesk::id_sqlite;}

    // A database is test.db in a fresh directory of its own, which
    // drop_database removes; missing.db beside it is never created.
    std::string
    create_database () override
    {
      std::unique_ptr<vesk_test::temp_dir> d (new vesk_test::temp_dir);
      std::string path (d->file ("test.db"));
      // Taking a connection with the create flag makes the file exist before the path is returned.
      // open and open_pool pass no such flag and could not create it themselves. Both the database
      // object and its connection are temporaries, gone at the end of the statement.
      vesk::sqlite::database (path, SQLITE_OPEN_READWRITE |
                                      SQLITE_OPEN_CREATE).connection ();
      // The map owns the directory from here on, under the same path that the suite later gives to
      // drop_database.
      dirs_[path] = std::move (d);
      return path;
    }

    void
    drop_database (const std::string& name) noexcept override
    {
      // Erasing the entry destroys its temp_dir, and with it the directory. A name that is not in
      // the map is ignored.
      dirs_.erase (name);
    }

    std::string
    missing_database (const std::string& name) override
    {
      // Stays in the same directory, so /tmp/d/test.db gives /tmp/d/missing.db.
      return (std::filesystem::path (name).parent_path () / "missing.db")
        .string ();
    }

    bool
    database_exists (const std::string& name) override
    {
      return std::filesystem::exists (name);
    }

    std::unique_ptr<vesk::database>
    open (const std::string& path, std::size_t pool) override
    {
      // Without SQLITE_OPEN_CREATE, opening a path that does not exist fails instead of leaving a
      // new empty database behind, which tests using missing_database depend on.
      const int flags (SQLITE_OPEN_READWRITE);

      // A pool of 0 asks for a plain database with no pool factory named. Any other number is the
      // upper limit of a pool with a minimum of 0 whose callers wait for a connection without a
      // time limit.
      if (pool == 0)
        return std::unique_ptr<vesk::database> (
          new vesk::sqlite::database (path, flags));

      return open_pool (path, pool, 0,
                        vesk::sqlite::connection_pool_factory::wait_forever);
    }

    std::unique_ptr<vesk::database>
    open_pool (const std::string& path, std::size_t max_connections,
               std::size_t min_connections,
               std::chrono::milliseconds acquire_timeout) override
    {
      const int flags (SQLITE_OPEN_READWRITE);

      // Write-ahead logging lets readers go on beside the writer, and
      // NORMAL synchronisation syncs at checkpoints rather than at every
      // commit: what a multi-threaded application on one file wants.
      {
        // The journal mode is stored in the database file, so setting it once is enough. The block
        // closes this connection before the pool is built, so the pool's connections find the file
        // already in WAL mode.
        vesk::sqlite::database single (path, flags);
        single.connection ()->execute ("PRAGMA journal_mode = WAL");
      }

      std::unique_ptr<vesk::sqlite::database> db (
        new vesk::sqlite::database (
          path, flags, true, "",
          vesk::sqlite::connection_pool_factory::maker (
            max_connections, min_connections,
            [] (vesk::sqlite::connection& c)
            {
              // Unlike the journal mode, this setting belongs to a connection and is not kept in
              // the file, so it has to be made on every connection that the pool hands to this
              // function.
              c.execute ("PRAGMA synchronous = NORMAL");
            },
            acquire_timeout)));

      // WAL still allows just one writer at a time. The timeout makes a second writer wait for the
      // lock rather than fail at once as busy.
      db->factory ().busy_timeout (30000);

      // The pointer has the SQLite type until here because factory () is needed above; release
      // passes ownership on to the general type.
      return std::unique_ptr<vesk::database> (db.release ());
    }

    const vesk::connection_pool&
    pool (vesk::database& db) override
    {
      // Needs a database whose factory is a connection_pool_factory, as open_pool makes it;
      // neither cast verifies that.
      return static_cast<vesk::sqlite::connection_pool_factory&> (
               static_cast<vesk::sqlite::database&> (db).factory ())
        .pool ();
    }

    std::string
    sql_type (column_type t) const override
    {
      switch (t)
      {
      // In SQLite a column declared exactly this way is an alias of the rowid, so the table needs
      // no separate index for its key.
      case key_type: return "INTEGER PRIMARY KEY";
      case integer_type: return "INTEGER";
      case text_type: return "TEXT";
      }
      return "";
    }

    // A failed statement is undone alone; the transaction goes on.
    bool
    failed_statement_keeps_transaction () const override {return true;}

    vesk::transaction_impl*
    begin_write (vesk::database& db) override
    {
      // BEGIN IMMEDIATE takes the write lock at the start. A plain transaction would take it at
      // its first write, where one that has already read can be refused because another connection
      // wrote in between.
      return static_cast<vesk::sqlite::database&> (db).begin_immediate ();
    }

    void
    create_tables (vesk::database& db) override
    {
      // The defaults 'unknown' and 1.5 differ from an empty string and zero, so a test can tell a
      // column left out of an INSERT from one sent with an empty value. The CHECK gives a way to
      // make a statement fail, and the deferred reference moves a wrong team's failure to the
      // commit.
      db.execute (
        "CREATE TABLE \"city\" (\n"
        "  \"id\" INTEGER PRIMARY KEY,\n"
        "  \"name\" TEXT NOT NULL);\n"
        "CREATE TABLE \"team\" (\n"
        "  \"id\" INTEGER PRIMARY KEY,\n"
        "  \"name\" TEXT NOT NULL,\n"
        "  \"city\" INTEGER REFERENCES \"city\" (\"id\"));\n"
        "CREATE TABLE \"person\" (\n"
        "  \"id\" INTEGER PRIMARY KEY,\n"
        "  \"first\" TEXT NOT NULL DEFAULT '',\n"
        "  \"last\" TEXT NOT NULL DEFAULT 'unknown',\n"
        "  \"age\" INTEGER NOT NULL DEFAULT 0 CHECK (\"age\" >= 0),\n"
        "  \"score\" REAL DEFAULT 1.5,\n"
        "  \"team\" INTEGER REFERENCES \"team\" (\"id\")\n"
        "    DEFERRABLE INITIALLY DEFERRED)");
    }

    bool
    insert (const person& p, unsigned mask) override
    {
      person_image i;
      i.init (p);

      // With a mask of col_age alone, b[0] and b[3] have buffers and the other four entries are
      // absent, so the row takes '' for first, 'unknown' for last, 1.5 for score and NULL for
      // team.
      bind b[6];
      b[0] = vesk::sqlite::bind_value (i.id);
      column_params (i, mask, b + 1);
      binding pb (b, 6);

      vesk::sqlite::insert_statement st (current_connection (), insert_text,
                                         true, pb);
      return st.execute ();
    }

    bool
    select (long long id, unsigned mask, vesk_conformance::person_view& v,
            std::string& text) override
    {
      person_image i;
      bind r[8];
      result_binding (i, mask, r);
      binding rb (r, 8);

      // The entry refers to this variable, so key must live until the statement has been executed.
      long long key (id);
      bind p[1] = {vesk::sqlite::bind_value (key)};
      binding pb (p, 1);

      vesk::sqlite::select_statement st (current_connection (), select_text,
                                         true, true, &pb, rb);
      // Gives the suite the text that this mask led to, so it can check which columns the
      // statement names.
      text = st.text ();

      st.execute ();
      vesk::sqlite::select_statement::result res (st.fetch ());
      // Released before the result is examined, so the early return for no row leaves no open
      // result either. The values stay readable, as they are in i by now.
      st.free_result ();

      if (res == vesk::sqlite::select_statement::no_data)
        return false;

      using namespace vesk_conformance;
      // Members whose column is not in the mask keep what v held before the call; their image
      // fields were never filled and must not be read. A NULL team becomes 0 and a NULL name an
      // empty string.
      v.p.id = i.id;
      if (mask & col_first) v.p.first.assign (i.first, i.first_size);
      if (mask & col_last) v.p.last.assign (i.last, i.last_size);
      if (mask & col_age) v.p.age = i.age;
      if (mask & col_score) v.p.score = i.score;
      if (mask & col_team) v.p.team = i.team_null ? 0 : i.team;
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
      // The id takes the last entry, to match the WHERE clause at the end of update_text.
      b[5] = vesk::sqlite::bind_value (i.id);
      binding pb (b, 6);

      vesk::sqlite::update_statement st (current_connection (), update_text,
                                         true, pb);
      // A mask without columns leaves nothing to set, so nothing is run. A result of 0 thus means
      // either that or that no row has this id.
      return st.empty () ? 0 : st.execute ();
    }

    void
    persist_all (const std::vector<person>& ps,
                 const fill_hook& before_fill) override
    {
      // One image and one set of entries serve the whole batch: the entries are built once, before
      // the image holds any values, and the callback below refills the image for each object.
      person_image i;
      bind b[6];
      b[0] = vesk::sqlite::bind_value (i.id);
      column_params (i, vesk_conformance::col_person, b + 1);
      binding pb (b, 6);

      vesk::sqlite::insert_statement st (current_connection (), insert_text,
                                         true, pb);

      vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
      st.execute (ps.size (),
                  [&i, &ps, &before_fill] (std::size_t k)
                  {
                    // The hook runs before the image is filled, so if it throws, object k has not
                    // been copied yet. An empty hook is allowed and skipped.
                    if (before_fill)
                      before_fill (k);
                    i.init (ps[k]);
                  },
                  mex);

      // Failures of single objects are gathered in mex while the batch runs and thrown together
      // afterwards; prepare has to come before the throw.
      if (!mex.empty ())
      {
        mex.prepare ();
        throw mex;
      }
    }

    std::vector<person>
    query (const vesk::query_base& q) override
    {
      // Declared before r, so the image and its binding outlive the result that writes into them.
      person_query pq;
      vesk::details::shared_ptr<vesk::sqlite::query_result> r (
        vesk::sqlite::execute_query (current_connection (), person_head,
                                     by_id (q),
                                     pq.result_binding));
      return read_all (pq, *r);
    }

    void
    cache_query (vesk::connection& c, const char* name,
                 const vesk::query_base& q) override
    {
      cache (static_cast<vesk::sqlite::connection&> (c), name, q);
    }

    bool
    run_cached (vesk::connection& c, const char* name,
                std::vector<person>& v) override
    {
      vesk::sqlite::connection& sc (static_cast<vesk::sqlite::connection&> (c));
      // lookup_query points this at the image stored with the query. The connection's cache owns
      // it, so it is not deleted here.
      cached_image* image (nullptr);
      vesk::details::shared_ptr<vesk::sqlite::prepared_query> pq (
        sc.lookup_query<vesk::sqlite::prepared_query> (name, image));
      // Nothing is cached under this name on this connection; v is left untouched.
      if (!pq)
        return false;

      vesk::details::shared_ptr<vesk::sqlite::query_result> r (
        pq->execute ());
      v = read_all (*image, *r);
      return true;
    }

    void
    register_query_factory (vesk::database& db, const char* name,
                            const vesk::query_base& q) override
    {
      // The lambda keeps its own copy of q, since it can run long after this call has returned and
      // the caller's query is gone. cache is static, so the lambda does not need this object.
      db.query_factory (name,
                        [q] (const char* n, vesk::connection& c)
                        {
                          cache (static_cast<vesk::sqlite::connection&> (c),
                                 n, q);
                        });
    }

    void
    save_schema_version (vesk::database& db, const std::string& name,
                         std::size_t version, bool migration) override
    {
      vesk::sqlite::save_schema_version (db, name, version, migration);
    }

    std::vector<std::string>
    schema_version_rows (vesk::database& db) override
    {
      vesk::sqlite::database& sdb (static_cast<vesk::sqlite::database&> (db));
      vesk::details::shared_ptr<vesk::sqlite::connection> c (
        sdb.connection ());

      // These locals are the row's buffers: every fetch below overwrites them, so each row is
      // turned into a string before the next fetch.
      char name[256];
      std::size_t name_size;
      long long version;
      bool migration;
      bind r[3] = {
        vesk::sqlite::bind_value (name, name_size, sizeof (name)),
        vesk::sqlite::bind_value (version),
        vesk::sqlite::bind_value (migration)};
      binding rb (r, 3);

      // The table name comes from the database object and is an identifier, which cannot be sent
      // as a parameter, so it is quoted into the text.
      vesk::sqlite::select_statement st (
        *c,
        "SELECT \"name\", \"version\", \"migration\" FROM " +
          vesk::sqlite::quote_identifier (sdb.version_table ()) +
          " ORDER BY \"name\"",
        nullptr, rb);

      std::vector<std::string> v;
      st.execute ();
      while (st.fetch () == vesk::sqlite::select_statement::success)
      {
        std::ostringstream o;
        // Each row becomes "name version migration" with the flag printed as 0 or 1: version 3 of
        // "main" outside a migration gives "main 3 0".
        o << std::string (name, name_size) << ' ' << version << ' '
          << migration;
        v.push_back (o.str ());
      }
      st.free_result ();
      return v;
    }

    bool
    integrity_ok (vesk::database& db) override
    {
      vesk::details::shared_ptr<vesk::sqlite::connection> c (
        static_cast<vesk::sqlite::database&> (db).connection ());

      char text[256];
      std::size_t size (0);
      bind r[1] = {{text, bind::text, &size, sizeof (text), nullptr, nullptr}};
      binding rb (r, 1);

      vesk::sqlite::select_statement st (
        *c, std::string ("PRAGMA integrity_check"), nullptr, rb);
      st.execute ();
      // SQLite reports a sound database as a single row "ok" and a damaged one as rows of
      // problems. The order matters: text is read only after a successful fetch, and the second
      // fetch makes sure that no further row follows.
      bool ok (st.fetch () == vesk::sqlite::select_statement::success &&
               std::string (text, size) == "ok" &&
               st.fetch () == vesk::sqlite::select_statement::no_data);
      st.free_result ();
      return ok;
    }

  private:
    // Owns the directory of each database created and not yet dropped, keyed by the path of its
    // file.
    std::map<std::string, std::unique_ptr<vesk_test::temp_dir>> dirs_;

    static void
    cache (vesk::sqlite::connection& c, const char* name,
           const vesk::query_base& q)
    {
      // The image lives on the heap because the prepared query's binding points into it: moving
      // the unique_ptr into the cache changes the owner but not the address. Query and image are
      // cached together, so run_cached gets both back with one lookup.
      std::unique_ptr<cached_image> image (new cached_image);
      vesk::details::shared_ptr<vesk::sqlite::prepared_query> pq (
        new vesk::sqlite::prepared_query (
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
    // Built on the first call and shared by all later ones, so a path from create_database is
    // still known when drop_database is called. Directories not dropped by then go when the object
    // is destroyed at exit.
    static sqlite_backend b;
    return b;
  }

  vesk::database_id
  backend_id ()
  {
    return vesk::id_sqlite;
  }
}
