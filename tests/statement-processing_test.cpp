#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vesk/statement.hpp>

#include "support/counting-allocator.hpp"

namespace
{
  using vesk::statement;

  struct record
  {
    const void* before;
    const void* data;
    const void* after;
  };

  // The entries of one call, from a presence string ('P' present, 'A'
  // absent), laid out twice: as a plain array of data pointers, and as
  // records wider than a pointer whose data pointer sits between two of the
  // opposite presence, so that a wrong stride or offset shows in the result.
  class entries
  {
  public:
    explicit entries (const char* presence)
    {
      for (const char* p (presence); *p != '\0'; ++p)
      {
        const void* data (*p == 'P' ? &value_ : nullptr);
        const void* other (*p == 'P' ? nullptr : &value_);
        plain_.push_back (data);
        wide_.push_back (record {other, data, other});
      }
    }

    std::size_t
    size () const
    {
      return plain_.size ();
    }

    const void* const*
    plain () const
    {
      return plain_.data ();
    }

    const void* const*
    wide () const
    {
      return wide_.empty () ? nullptr : &wide_[0].data;
    }

  private:
    int value_ = 0;
    std::vector<const void*> plain_;
    std::vector<record> wide_;
  };

  // Runs process (result, bind, stride) with both layouts of the entries,
  // on a result that holds stale text, and checks what it produced.
  template <typename F>
  void
  expect_result (const entries& e, const std::string& expected, F process)
  {
    std::string r ("stale text that must be replaced entirely");
    process (r, e.plain (), sizeof (const void*));
    EXPECT_EQ (r, expected) << "entries as a plain array of pointers";

    r = "stale";
    process (r, e.wide (), sizeof (record));
    EXPECT_EQ (r, expected) << "entries in records wider than a pointer";
  }

  std::string
  flattened (std::string s)
  {
    for (char& c: s)
      if (c == '\n')
        c = ' ';
    return s;
  }

  // INSERT and UPDATE take the same arguments: the text, the entries and
  // the two parameter markers, of which the tables vary the second.
  struct values_row
  {
    const char* text;
    const char* presence;
    const char* expected;
    char marker2;
  };

  typedef void (*values_processor) (std::string&,
                                    const char*,
                                    const void* const*,
                                    std::size_t,
                                    std::size_t,
                                    char,
                                    char);

  void
  check_values_rows (const values_row* rows,
                     std::size_t n,
                     values_processor process)
  {
    for (const values_row* row (rows); row != rows + n; ++row)
    {
      SCOPED_TRACE (std::string (row->text) + " / " + row->presence);
      entries e (row->presence);
      expect_result (e, row->expected,
                     [&] (std::string& r, const void* const* b, std::size_t s)
                     {
                       process (r, row->text, b, e.size (), s, '?',
                                row->marker2);
                     });
    }
  }

  // --------------------------------------------------------------------
  // INSERT

  const char insert_abc[] = "INSERT INTO t\n(a,\nb,\nc)\nVALUES\n(?,\n?,\n?)";
  const char insert_output[] =
    "INSERT INTO t\n(id,\na,\nb)\nOUTPUT INSERTED.id\n"
    "VALUES\n(DEFAULT,\n?,\n?)";
  const char insert_returning[] =
    "INSERT INTO t\n(a,\nb)\nVALUES\n(?,\n?)\nRETURNING id";

  TEST (process_insert, leaves_out_absent_values_or_takes_the_default_form)
  {
    const values_row rows[] = {
      {insert_abc, "PAP", "INSERT INTO t (a, c) VALUES (?, ?)", '\0'},
      {insert_abc, "AAA", "INSERT INTO t DEFAULT VALUES", '\0'},
      {insert_abc, "PPP", "INSERT INTO t (a, b, c) VALUES (?, ?, ?)", '\0'},
      {insert_output, "AP",
       "INSERT INTO t (id, b) OUTPUT INSERTED.id VALUES (DEFAULT, ?)", '\0'},
      {insert_output, "AA",
       "INSERT INTO t (id) OUTPUT INSERTED.id VALUES (DEFAULT)", '\0'},
      {insert_returning, "AA",
       "INSERT INTO t DEFAULT VALUES RETURNING id", '\0'},
      {insert_returning, "PA", "INSERT INTO t (a) VALUES (?) RETURNING id",
       '\0'},

      // A marker anywhere makes a parameter; two markers take one entry.
      {"INSERT INTO t\n(a,\nb,\nc)\nVALUES\n(CAST(? AS INTEGER),\n"
       "COALESCE(?, ?),\n?)",
       "APA", "INSERT INTO t (b) VALUES (COALESCE(?, ?))", '\0'},

      // The DEFAULT VALUES form keeps the OUTPUT line.
      {"INSERT INTO t\n(a)\nOUTPUT INSERTED.id\nVALUES\n(?)", "A",
       "INSERT INTO t OUTPUT INSERTED.id DEFAULT VALUES", '\0'},

      // Input already in the DEFAULT VALUES form.
      {"INSERT INTO t\nOUTPUT INSERTED.id\nDEFAULT VALUES\nRETURNING x", "A",
       "INSERT INTO t OUTPUT INSERTED.id DEFAULT VALUES RETURNING x", '\0'},
      {"INSERT INTO t\nDEFAULT VALUES", "A", "INSERT INTO t DEFAULT VALUES",
       '\0'},

      // The second marker, and no second marker at all.
      {"INSERT INTO t\n(a,\nb,\nc)\nVALUES\n(:a,\n?,\n:c)", "PAA",
       "INSERT INTO t (a) VALUES (:a)", ':'},
      {"INSERT INTO t\n(a,\nb,\nc)\nVALUES\n(:a,\n?,\n:c)", "PAA",
       "INSERT INTO t (a, b, c) VALUES (:a, ?, :c)", '\0'},

      // The trailer keeps its line feeds when assembled.
      {"INSERT INTO t\n(a,\nb)\nVALUES\n(?,\n?)\nRETURNING a,\nb", "PA",
       "INSERT INTO t (a) VALUES (?) RETURNING a,\nb", '\0'},
      {"INSERT INTO t\n(a)\nVALUES\n(?)\nRETURNING a,\nb", "A",
       "INSERT INTO t DEFAULT VALUES RETURNING a,\nb", '\0'},

      // All present: flattened without a look at the layout.
      {"no\nlayout\nat all", "P", "no layout at all", '\0'},
      {"", "PP", "", '\0'},
    };

    check_values_rows (rows, sizeof (rows) / sizeof (rows[0]),
                       &statement::process_insert);
  }

  // --------------------------------------------------------------------
  // UPDATE

  const char update_abc[] = "UPDATE t\nSET\na=?,\nb=?,\nc=?\nWHERE id=?";

  TEST (process_update, leaves_out_absent_assignments)
  {
    const values_row rows[] = {
      {update_abc, "PAPP", "UPDATE t SET a=?, c=? WHERE id=?", '\0'},
      {update_abc, "AAAP", "", '\0'},
      {update_abc, "PPPP", "UPDATE t SET a=?, b=?, c=? WHERE id=?", '\0'},
      {update_abc, "", "UPDATE t SET a=?, b=?, c=? WHERE id=?", '\0'},

      // An assignment without a marker always stays.
      {"UPDATE t\nSET\na=a+1,\nb=?\nWHERE id=?", "AP",
       "UPDATE t SET a=a+1 WHERE id=?", '\0'},

      // Only a trailer entry is absent: assembled, line feeds kept there.
      {"UPDATE t\nSET\na=?\nWHERE id=?\nAND v=?", "PPA",
       "UPDATE t SET a=? WHERE id=?\nAND v=?", '\0'},

      // No SET line.
      {"UPDATE t\nSETX\na=?", "A", "", '\0'},
      {"UPDATE t\nSET", "A", "", '\0'},

      // The second marker; one assignment holding both takes one entry.
      {"UPDATE t\nSET\na=$1,\nb=?\nWHERE id=$2", "APP",
       "UPDATE t SET b=? WHERE id=$2", '$'},
      {"UPDATE t\nSET\na=COALESCE($1, ?),\nb=?", "AP", "UPDATE t SET b=?",
       '$'},
    };

    check_values_rows (rows, sizeof (rows) / sizeof (rows[0]),
                       &statement::process_update);
  }

  // --------------------------------------------------------------------
  // SELECT

  struct select_row
  {
    const char* text;
    const char* presence;
    bool optimize_joins;
    const char* expected;
    bool alias_with_as;
    char quote_open;
    char quote_close;
  };

  const char select_s[] =
    "SELECT\n[t].[a],\n[u].[b],\n[v].[c]\nFROM [t]\n"
    "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\n"
    "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v]\n"
    "WHERE [t].[id]=?";

  const char select_chain[] =
    "SELECT\n[t].[a],\n[w].[c]\nFROM [t]\n"
    "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\n"
    "LEFT JOIN [w] AS [w] ON [w].[id]=[u].[w]";

  void
  check_select_rows (const select_row* rows, std::size_t n)
  {
    for (const select_row* row (rows); row != rows + n; ++row)
    {
      SCOPED_TRACE (std::string (row->text) + " / " + row->presence +
                    (row->optimize_joins ? " / optimized" : ""));
      entries e (row->presence);
      expect_result (e, row->expected,
                     [&] (std::string& r, const void* const* b, std::size_t s)
                     {
                       statement::process_select (
                         r, row->text, b, e.size (), s, row->quote_open,
                         row->quote_close, row->optimize_joins,
                         row->alias_with_as);
                     });
    }
  }

  TEST (process_select, leaves_out_absent_columns_and_unused_joins)
  {
    const std::string s_flat (flattened (select_s));
    const std::string chain_flat (flattened (select_chain));
    const select_row rows[] = {
      {select_s, "PAP", false,
       "SELECT [t].[a], [v].[c] FROM [t] "
       "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v] WHERE [t].[id]=?",
       true, '[', ']'},
      {select_s, "PAP", true,
       "SELECT [t].[a], [v].[c] FROM [t] "
       "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v] WHERE [t].[id]=?",
       true, '[', ']'},
      {select_s, "PAA", false, "SELECT [t].[a] FROM [t] WHERE [t].[id]=?",
       true, '[', ']'},
      {select_s, "PAA", true, "SELECT [t].[a] FROM [t] WHERE [t].[id]=?",
       true, '[', ']'},
      {select_s, "PPP", false, s_flat.c_str (), true, '[', ']'},
      {select_s, "PPP", true, s_flat.c_str (), true, '[', ']'},
      {select_s, "AAA", false, "", true, '[', ']'},
      {select_s, "AAA", true, "", true, '[', ']'},
      {select_s, "", true, "", true, '[', ']'},

      // A line without alias is judged by its table; the trailer uses it.
      {"SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
       "LEFT JOIN [u] ON [u].[id]=[t].[u]\nWHERE [u].[b] > 0",
       "PA", false,
       "SELECT [t].[a] FROM [t] LEFT JOIN [u] ON [u].[id]=[t].[u] "
       "WHERE [u].[b] > 0",
       true, '[', ']'},

      // A join needed only by a later join goes with it, or stays with it.
      {select_chain, "PA", false, "SELECT [t].[a] FROM [t]", true, '[', ']'},
      {select_chain, "PP", true, chain_flat.c_str (), true, '[', ']'},

      // Without AS; [x] after a full stop is a column, not the alias.
      {"SELECT\n[t].[x],\n[x].[c]\nFROM [t]\n"
       "LEFT JOIN [y] [x] ON [x].[id]=[t].[x]",
       "PA", false, "SELECT [t].[x] FROM [t]", false, '[', ']'},
      {"SELECT\n[t].[x],\n[x].[c]\nFROM [t]\n"
       "LEFT JOIN [y] [x] ON [x].[id]=[t].[x]",
       "PP", true,
       "SELECT [t].[x], [x].[c] FROM [t] LEFT JOIN [y] [x] ON [x].[id]=[t].[x]",
       false, '[', ']'},

      // All present without JOIN lines: flattened, trailer included.
      {"SELECT\n[t].[a]\nFROM [t]\nWHERE [t].[a]=?\nORDER BY [t].[a]", "P",
       true, "SELECT [t].[a] FROM [t] WHERE [t].[a]=? ORDER BY [t].[a]", true,
       '[', ']'},

      // Assembled: the trailer keeps its line feeds.
      {"SELECT\n[t].[a],\n[t].[b]\nFROM [t]\nWHERE [t].[a]=?\nORDER BY [t].[a]",
       "PA", false, "SELECT [t].[a] FROM [t] WHERE [t].[a]=?\nORDER BY [t].[a]",
       true, '[', ']'},
      {"SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
       "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\nWHERE 1=1\nORDER BY [u].[b]",
       "PA", false,
       "SELECT [t].[a] FROM [t] LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u] "
       "WHERE 1=1\nORDER BY [u].[b]",
       true, '[', ']'},
    };

    check_select_rows (rows, sizeof (rows) / sizeof (rows[0]));
  }

  TEST (process_select, judges_each_join_by_what_stays_after_it)
  {
    // u is needed by w, w by the select list; x by nothing.
    const char three[] =
      "SELECT\n[t].[a],\n[w].[c],\n[x].[d]\nFROM [t]\n"
      "INNER JOIN [u] AS [u] ON [u].[id]=[t].[u]\n"
      "LEFT OUTER JOIN [w] AS [w] ON [w].[id]=[u].[w]\n"
      "JOIN [x] AS [x] ON [x].[id]=[t].[x]\n"
      "ORDER BY [t].[a]";

    const select_row rows[] = {
      {three, "PPA", false,
       "SELECT [t].[a], [w].[c] FROM [t] "
       "INNER JOIN [u] AS [u] ON [u].[id]=[t].[u] "
       "LEFT OUTER JOIN [w] AS [w] ON [w].[id]=[u].[w] ORDER BY [t].[a]",
       true, '[', ']'},
      {three, "PAP", false,
       "SELECT [t].[a], [x].[d] FROM [t] "
       "JOIN [x] AS [x] ON [x].[id]=[t].[x] ORDER BY [t].[a]",
       true, '[', ']'},
      {three, "PAA", false, "SELECT [t].[a] FROM [t] ORDER BY [t].[a]", true,
       '[', ']'},

      // The middle one of three lines of different lengths goes.
      {"SELECT\n[uu].[a],\n[w].[c],\n[xxx].[d]\nFROM [t]\n"
       "LEFT JOIN [uu] AS [uu] ON [uu].[id]=[t].[u]\n"
       "LEFT JOIN [w] ON [w].[id]=[t].[w]\n"
       "INNER JOIN [xxx] AS [xxx] ON [xxx].[id]=[t].[x]",
       "PAP", false,
       "SELECT [uu].[a], [xxx].[d] FROM [t] "
       "LEFT JOIN [uu] AS [uu] ON [uu].[id]=[t].[u] "
       "INNER JOIN [xxx] AS [xxx] ON [xxx].[id]=[t].[x]",
       true, '[', ']'},

      // Used only in the trailer.
      {"SELECT\n[t].[a],\n[u].[b],\n[v].[c]\nFROM [t]\n"
       "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\n"
       "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v]\n"
       "WHERE [u].[flag]=1\nORDER BY [v].[c]",
       "PAA", false,
       "SELECT [t].[a] FROM [t] LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u] "
       "LEFT JOIN [v] AS [v] ON [v].[id]=[t].[v] "
       "WHERE [u].[flag]=1\nORDER BY [v].[c]",
       true, '[', ']'},
    };

    check_select_rows (rows, sizeof (rows) / sizeof (rows[0]));
  }

  // A block longer than the processor keeps track of by position.
  TEST (process_select, handles_long_join_blocks)
  {
    std::string text ("SELECT\n[t].[a]");
    std::string joins;
    std::string expected_joins;

    // Lines of different lengths; the even ones are used by the select
    // list, the odd ones by nothing.
    for (int i (0); i != 40; ++i)
    {
      std::string alias ("[j" + std::to_string (i) + "]");
      std::string line ("LEFT JOIN [x] AS " + alias + " ON " + alias +
                        ".[id]=[t].[j]");
      if (i % 2 == 0)
      {
        text += ",\n" + alias + ".[c]";
        expected_joins += ' ' + line;
      }
      joins += '\n' + line;
    }
    text += "\nFROM [t]" + joins + "\nWHERE [t].[a]=?\nORDER BY [t].[a]";

    std::string kept ("SELECT [t].[a]");
    for (int i (0); i != 40; i += 2)
      kept += ", [j" + std::to_string (i) + "].[c]";

    const std::string presence (21, 'P');
    entries e (presence.c_str ());
    expect_result (e,
                   kept + " FROM [t]" + expected_joins +
                     " WHERE [t].[a]=?\nORDER BY [t].[a]",
                   [&] (std::string& r, const void* const* b, std::size_t s)
                   {
                     statement::process_select (r, text.c_str (), b, e.size (),
                                                s, '[', ']', true, true);
                   });
  }

  TEST (process_select, ignores_occurrences_that_are_not_uses)
  {
    const select_row rows[] = {
      // A schema right after FROM.
      {"SELECT\n[t].[a],\n[s].[b]\nFROM [s].[t]\n"
       "LEFT JOIN [x] AS [s] ON [s].[id]=[t].[s]",
       "PA", false, "SELECT [t].[a] FROM [s].[t]", true, '[', ']'},

      // A schema right after JOIN, in a later line that stays.
      {"SELECT\n[t].[a],\n[s].[b],\n[y].[c]\nFROM [t]\n"
       "LEFT JOIN [x] AS [s] ON [s].[id]=[t].[s]\n"
       "LEFT JOIN [s].[y] AS [y] ON [y].[id]=[t].[y]",
       "PAP", false,
       "SELECT [t].[a], [y].[c] FROM [t] "
       "LEFT JOIN [s].[y] AS [y] ON [y].[id]=[t].[y]",
       true, '[', ']'},

      // A schema, table and column triple, and the pair that does count.
      {"SELECT\n[t].[a],\n[s].[b]\nFROM [t]\n"
       "LEFT JOIN [x] AS [s] ON [s].[id]=[t].[s]\nWHERE [s].[t].[c]=1",
       "PA", false, "SELECT [t].[a] FROM [t] WHERE [s].[t].[c]=1", true, '[',
       ']'},
      {"SELECT\n[t].[a],\n[s].[b]\nFROM [t]\n"
       "LEFT JOIN [x] AS [s] ON [s].[id]=[t].[s]\nWHERE [s].[c]=1",
       "PA", false,
       "SELECT [t].[a] FROM [t] LEFT JOIN [x] AS [s] ON [s].[id]=[t].[s] "
       "WHERE [s].[c]=1",
       true, '[', ']'},

      // Not followed by a full stop and a quoted name.
      {"SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
       "LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]\nWHERE [u] IS NULL OR [u].x",
       "PA", false, "SELECT [t].[a] FROM [t] WHERE [u] IS NULL OR [u].x", true,
       '[', ']'},

      // Five characters in, an occurrence is too early to follow FROM.
      {"FROM\n[u].[b]\nFROM [t]\nLEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]",
       "P", true,
       "FROM [u].[b] FROM [t] LEFT JOIN [u] AS [u] ON [u].[id]=[t].[u]",
       true, '[', ']'},

      // Equal quote characters: used, unused.
      {"SELECT\n\"t\".\"a\",\n\"u\".\"b\"\nFROM \"t\"\n"
       "LEFT JOIN \"u\" AS \"u\" ON \"u\".\"id\"=\"t\".\"u\"\n"
       "WHERE \"u\".\"b\" > 0",
       "PA", false,
       "SELECT \"t\".\"a\" FROM \"t\" "
       "LEFT JOIN \"u\" AS \"u\" ON \"u\".\"id\"=\"t\".\"u\" "
       "WHERE \"u\".\"b\" > 0",
       true, '"', '"'},
      {"SELECT\n\"t\".\"a\",\n\"u\".\"b\"\nFROM \"t\"\n"
       "LEFT JOIN \"u\" AS \"u\" ON \"u\".\"id\"=\"t\".\"u\"",
       "PA", false, "SELECT \"t\".\"a\" FROM \"t\"", true, '"', '"'},

      // A search that finds no use goes on after the occurrence, so an
      // overlapping occurrence is never seen.
      {"SELECT\n\"t\".\"a\",\n\"x\"x\".\"c\",\n\"t\".\"b\"\nFROM \"t\"\n"
       "LEFT JOIN \"y\" AS \"x\" ON \"x\".\"id\"=\"t\".\"x\"",
       "PPA", false, "SELECT \"t\".\"a\", \"x\"x\".\"c\" FROM \"t\"", true,
       '"', '"'},
    };

    check_select_rows (rows, sizeof (rows) / sizeof (rows[0]));
  }

  // --------------------------------------------------------------------
  // Lists longer than the processors keep track of by position

  TEST (statement_processing, handles_long_lists)
  {
    // Entry j is absent when j % 3 == 1, and one far past the first ones.
    auto present = [] (int j) { return j % 3 != 1 && j != 40; };

    // Every fifth INSERT value is DEFAULT, which takes no entry and stays.
    std::string columns, values, sets, selects, presence, insert_presence;
    std::string kept_columns, kept_values, kept_sets, kept_selects;
    const int n (45);
    for (int i (0), j (0); i != n; ++i)
    {
      const std::string c ("c" + std::to_string (i));
      const std::string v (i % 5 == 4 ? "DEFAULT" : "?");
      const char* sep (i == 0 ? "" : ",\n");
      columns += sep + c;
      values += sep + v;
      sets += sep + c + "=?";
      selects += sep + ("[" + c + "]");
      presence += present (i) ? 'P' : 'A';

      if (present (i))
      {
        const char* kept_sep (kept_sets.empty () ? "" : ", ");
        kept_sets += kept_sep + c + "=?";
        kept_selects += kept_sep + ("[" + c + "]");
      }

      bool stays (true);
      if (v == "?")
      {
        stays = present (j++);
        insert_presence += stays ? 'P' : 'A';
      }
      if (stays)
      {
        const char* kept_sep (kept_columns.empty () ? "" : ", ");
        kept_columns += kept_sep + c;
        kept_values += kept_sep + v;
      }
    }

    entries ie (insert_presence.c_str ());
    const std::string insert ("INSERT INTO t\n(" + columns + ")\nVALUES\n(" +
                              values + ")\nRETURNING id");
    {
      SCOPED_TRACE ("insert");
      expect_result (ie,
                     "INSERT INTO t (" + kept_columns + ") VALUES (" +
                       kept_values + ") RETURNING id",
                     [&] (std::string& r, const void* const* b, std::size_t s)
                     {
                       statement::process_insert (r, insert.c_str (), b,
                                                  ie.size (), s, '?', '\0');
                     });
    }

    entries e (presence.c_str ());
    const std::string update ("UPDATE t\nSET\n" + sets + "\nWHERE id=1");
    {
      SCOPED_TRACE ("update");
      expect_result (e, "UPDATE t SET " + kept_sets + " WHERE id=1",
                     [&] (std::string& r, const void* const* b, std::size_t s)
                     {
                       statement::process_update (r, update.c_str (), b,
                                                  e.size (), s, '?', '\0');
                     });
    }

    const std::string select ("SELECT\n" + selects + "\nFROM [t]\nWHERE 1=1");
    {
      SCOPED_TRACE ("select");
      expect_result (e, "SELECT " + kept_selects + " FROM [t] WHERE 1=1",
                     [&] (std::string& r, const void* const* b, std::size_t s)
                     {
                       statement::process_select (r, select.c_str (), b,
                                                  e.size (), s, '[', ']',
                                                  false, true);
                     });
    }
  }

  // --------------------------------------------------------------------
  // Allocation

  // How many allocations one call makes on a result that starts empty or,
  // with reserve, already has that capacity.
  template <typename F>
  std::size_t
  allocations_of (F process, std::size_t reserve)
  {
    std::string r;
    r.reserve (reserve);
    std::size_t before (vesk_test::allocations);
    process (r);
    return vesk_test::allocations - before;
  }

  TEST (statement_processing, allocates_only_the_reservation)
  {
    struct call
    {
      char kind;
      const char* text;
      const char* presence;
    };

    const call calls[] = {
      {'i', insert_abc, "PAP"},
      {'i', insert_abc, "AAA"},
      {'i', insert_output, "AA"},
      {'i', insert_abc, "PPP"},
      {'s', select_s, "PAP"},
      {'s', select_s, "PAA"},
      {'s', select_s, "PPP"},
      {'u', update_abc, "PAPP"},
      {'u', update_abc, "PPPA"},
      {'u', update_abc, "PPPP"},
    };

    for (const call& c: calls)
    {
      SCOPED_TRACE (std::string (c.text) + " / " + c.presence);
      entries e (c.presence);
      auto process = [&] (std::string& r)
      {
        switch (c.kind)
        {
        case 'i':
          statement::process_insert (r, c.text, e.wide (), e.size (),
                                     sizeof (record), '?', '\0');
          break;
        case 's':
          statement::process_select (r, c.text, e.wide (), e.size (),
                                     sizeof (record), '[', ']', true, true);
          break;
        default:
          statement::process_update (r, c.text, e.wide (), e.size (),
                                     sizeof (record), '?', '\0');
        }
      };

      // Every output here outgrows the string's in-place room, so exactly
      // one allocation also shows that the library's are counted.
      EXPECT_EQ (allocations_of (process, 0), 1u);
      EXPECT_EQ (allocations_of (process, std::strlen (c.text)), 0u);
    }
  }

  // --------------------------------------------------------------------
  // Contract assertions

  // The report of a failed assertion, as a regular expression matching
  // exactly the given expression text.
  std::string
  assertion (const char* expression)
  {
    std::string r ("assertion failed: ");
    for (const char* p (expression); *p != '\0'; ++p)
    {
      if (std::strchr ("\\^$.|?*+()[]{}", *p) != nullptr)
        r += '\\';
      r += *p;
    }
    return r + '\n';
  }

  class statement_processing_death: public testing::Test
  {
  protected:
    void
    SetUp () override
    {
      GTEST_FLAG_SET (death_test_style, "threadsafe");
    }

    static void
    insert (const char* text, const char* presence)
    {
      entries e (presence);
      std::string r;
      statement::process_insert (r, text, e.plain (), e.size (),
                                 sizeof (const void*), '?', '\0');
    }

    static void
    select (const char* text, const char* presence)
    {
      entries e (presence);
      std::string r;
      statement::process_select (r, text, e.plain (), e.size (),
                                 sizeof (const void*), '[', ']', false, true);
    }

    static void
    update (const char* text, const char* presence)
    {
      entries e (presence);
      std::string r;
      statement::process_update (r, text, e.plain (), e.size (),
                                 sizeof (const void*), '?', '\0');
    }
  };

  TEST_F (statement_processing_death, insert_assertions)
  {
    EXPECT_DEATH (insert ("INSERT INTO t\n(a)\nVALUES\n(?)", ""),
                  assertion ("bind_size != 0"));
    EXPECT_DEATH (insert ("INSERT INTO t DEFAULT VALUES", "A"),
                  assertion ("p != 0"));
    EXPECT_DEATH (insert ("INSERT INTO t\n(a)\nOUTPUT INSERTED.id", "A"),
                  assertion ("p != 0"));

    const char* defaults ("traits::compare (p, \"DEFAULT VALUES\", 14) == 0");
    EXPECT_DEATH (insert ("INSERT INTO t\n(a)\nVALUE\n(?)", "A"),
                  assertion (defaults));
    EXPECT_DEATH (insert ("INSERT INTO t\n(a)", "A"), assertion (defaults));
    EXPECT_DEATH (insert ("INSERT INTO t\nDEFAULT VALUE", "A"),
                  assertion (defaults));
  }

  TEST_F (statement_processing_death, select_assertions)
  {
    EXPECT_DEATH (select ("SELECT [t].[a], [t].[b] FROM [t]", "PA"),
                  assertion ("p != 0"));

    const char* from ("traits::compare (p, \"FROM \", 5) == 0");
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[t].[b]\nWHERE x", "PA"),
                  assertion (from));
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[t].[b]", "PA"),
                  assertion (from));

    const char* quotes ("*alias_begin == quote_open && "
                        "*(alias_begin + alias_size - 1) == quote_close");
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                          "LEFT JOIN [u] AS u ON u.[id]=[t].[u]",
                          "PA"),
                  assertion (quotes));
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                          "LEFT JOIN [u ON [u].[id]=[t].[u]",
                          "PA"),
                  assertion (quotes));
  }

  TEST_F (statement_processing_death, update_assertions)
  {
    EXPECT_DEATH (update ("UPDATE t SET a=?", "A"), assertion ("p != 0"));
  }

  // Layout faults that would otherwise lead a processor outside its inputs.
  TEST_F (statement_processing_death, refuses_layouts_it_cannot_follow)
  {
    EXPECT_DEATH (insert ("INSERT INTO t\n(a,\nb)\nVALUES\n(?,\n?)", "A"),
                  assertion ("taken < bind_size"));
    EXPECT_DEATH (update ("UPDATE t\nSET\na=?,\nb=?", "A"),
                  assertion ("taken < bind_size"));
    EXPECT_DEATH (select ("SELECT\n[a],\n[b],\n[c]\nFROM [t]", "AP"),
                  assertion ("taken < bind_size"));
    EXPECT_DEATH (insert ("INSERT INTO t\n(a)\nVALUES\n?)", "A"),
                  assertion ("*p == '('"));
    EXPECT_DEATH (insert ("INSERT INTO t\nVALUES\n(?)", "A"),
                  assertion ("column_list"));
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                          "LEFT JOIN  ON [u].[id]=[t].[u]",
                          "PA"),
                  assertion ("alias_size != 0"));
    EXPECT_DEATH (select ("SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                          "LEFT JOIN [v] [u]\nWHERE [u].[b]=1",
                          "PA"),
                  assertion ("alias_size != 0"));
  }

  // Broken layouts that the processors do not check still give some result.
  TEST (statement_processing, stays_inside_broken_layouts)
  {
    std::string r;
    entries pa ("PA");

    // Lists of unequal length.
    statement::process_insert (r, "INSERT INTO t\n(a,\nb,\nc)\nVALUES\n(?,\n?)",
                               pa.plain (), 2, sizeof (const void*), '?',
                               '\0');
    EXPECT_EQ (r, "INSERT INTO t (a) VALUES (?)");

    // A JOIN line without a space after its table, and an alias search
    // that would run past its line.
    statement::process_select (r, "SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                               "LEFT JOIN [u]",
                               pa.plain (), 2, sizeof (const void*), '[', ']',
                               false, true);
    EXPECT_EQ (r, "SELECT [t].[a] FROM [t]");
    statement::process_select (r, "SELECT\n[t].[a],\n[u].[b]\nFROM [t]\n"
                               "LEFT JOIN [v] AS [u]\nWHERE [u].[b]=1",
                               pa.plain (), 2, sizeof (const void*), '[', ']',
                               false, true);
    EXPECT_EQ (r,
               "SELECT [t].[a] FROM [t] LEFT JOIN [v] AS [u] WHERE [u].[b]=1");

    // A missing delimiter at the end of the text.
    statement::process_update (r, "UPDATE t\nSET\na=?,", pa.plain (), 2,
                               sizeof (const void*), '?', '\0');
    EXPECT_EQ (r, "UPDATE t SET a=?, ");
  }
}
