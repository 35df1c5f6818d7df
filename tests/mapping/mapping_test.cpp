// The statement texts that the mapping layer builds, checked at compile time
// against the bookshelf's hand-written texts, and run through the core's
// statement processors for the presence patterns the layer uses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vesk/mapping.hpp>
#include <vesk/statement.hpp>

#include <vesk/sqlite/mapping.hpp>

#include "model.hpp"

namespace
{
  namespace m = vesk::mapping;
  using vesk::mapping::details::same_text;
  // The dialect that most texts here are built for: double quotes around names, ? as the parameter
  // marker and AS before a JOIN's alias. The second dialect further down derives from it.
  typedef vesk::sqlite::mapping_traits sqlite_traits;

  // Each texts type is a set of compile-time strings for one pair of class and dialect, so a
  // changed mapping shows up as a failed build of this file and not as a failed run.
  typedef m::texts<shelf::author, sqlite_traits> author_texts;
  typedef m::texts<shelf::book, sqlite_traits> book_texts;
}

// The bookshelf's book without its description: its find and query texts
// are those of the hand-written mapping, whose find leaves the description
// to the section.
namespace plain
{
  namespace m = vesk::mapping;

  // The members differ from the mapped columns of the bookshelf's book by the description alone,
  // so the find and query texts of the two can be compared item by item.
  struct book
  {
    long long id = 0;
    std::string title;
    // The relation points at the bookshelf's own author class, so the JOIN in the query text takes
    // its table and id column from that class's mapping.
    std::shared_ptr<shelf::author> author;
    int year = 0;
    int loans = 0;
  };

  // The pointer parameter has no name because only its type matters: it selects the overload for
  // this class, and argument-dependent lookup can find the function in the class's namespace. The
  // return type is deduced, so the body has to come before the first text that is built from it.
  constexpr auto
  vesk_mapping (const book*)
  {
    // The order of the arguments is the order of the columns in the texts: id, title, author,
    // year, loans. The to_one entry gives both a column of this table and, in the query text, a
    // LEFT JOIN whose alias is that column's name. Reordering the entries breaks the comparisons
    // with book_find and book_query.
    return m::table<book> ("book",
      m::id (&book::id, "id"),
      m::column (&book::title, "title"),
      m::to_one (&book::author, "author"),
      m::column (&book::year, "year"),
      m::column (&book::loans, "loans"));
  }
}

namespace
{
  // Stands in for the book wherever the expected text has no description; the insert and update
  // texts are checked on the bookshelf's own book instead.
  typedef m::texts<plain::book, sqlite_traits> plain_texts;

  // The texts of the bookshelf's hand-written mapping, which the demo ran
  // before it moved to the layer.
  constexpr const char author_persist[] =
    "INSERT INTO \"author\"\n"
    "(\"id\",\n"
    "\"name\",\n"
    "\"born\")\n"
    "VALUES\n"
    "(?,\n"
    "?,\n"
    "?)";

  // The newlines count in the comparison: each select item has its own line, and the FROM and
  // WHERE parts start new ones. The processed forms in the test below have single spaces in their
  // place.
  constexpr const char author_find[] =
    "SELECT\n"
    "\"author\".\"id\",\n"
    "\"author\".\"name\",\n"
    "\"author\".\"born\"\n"
    "FROM \"author\"\n"
    "WHERE \"author\".\"id\"=?";

  // The six markers follow the order of the six names, id first. In the update text the id moves
  // to the end, so a presence string for one does not fit the other.
  constexpr const char book_persist[] =
    "INSERT INTO \"book\"\n"
    "(\"id\",\n"
    "\"title\",\n"
    "\"author\",\n"
    "\"year\",\n"
    "\"loans\",\n"
    "\"description\")\n"
    "VALUES\n"
    "(?,\n"
    "?,\n"
    "?,\n"
    "?,\n"
    "?,\n"
    "?)";

  constexpr const char book_find[] =
    "SELECT\n"
    "\"book\".\"id\",\n"
    "\"book\".\"title\",\n"
    "\"book\".\"author\",\n"
    "\"book\".\"year\",\n"
    "\"book\".\"loans\"\n"
    "FROM \"book\"\n"
    "WHERE \"book\".\"id\"=?";

  // The author's columns are not selected, only the book's own column that refers to it. The JOIN
  // is there for conditions on the author, and optimized processing removes it when nothing names
  // its alias.
  constexpr const char book_query[] =
    "SELECT\n"
    "\"book\".\"id\",\n"
    "\"book\".\"title\",\n"
    "\"book\".\"author\",\n"
    "\"book\".\"year\",\n"
    "\"book\".\"loans\"\n"
    "FROM \"book\"\n"
    "LEFT JOIN \"author\" AS \"author\" "
    "ON \"author\".\"id\"=\"book\".\"author\"";

  // The id is not in the SET list; its marker is the last one, in the WHERE. The entries for this
  // text therefore run title, author, year, loans, description, id.
  constexpr const char book_update[] =
    "UPDATE \"book\"\n"
    "SET\n"
    "\"title\"=?,\n"
    "\"author\"=?,\n"
    "\"year\"=?,\n"
    "\"loans\"=?,\n"
    "\"description\"=?\n"
    "WHERE \"id\"=?";

  // The comparison is by content and runs in the compiler, so one differing character, a newline
  // included, stops the build with the message given here.
  static_assert (same_text (author_texts::insert, author_persist),
                 "author insert");
  static_assert (same_text (author_texts::find, author_find), "author find");
  static_assert (same_text (book_texts::insert, book_persist), "book insert");
  static_assert (same_text (book_texts::update, book_update), "book update");
  // The plain book is used for these two because the description is a further select item in the
  // texts of the bookshelf's own book.
  static_assert (same_text (plain_texts::find, book_find), "book find");
  static_assert (same_text (plain_texts::query, book_query), "book query");

  // The kinds the hand-written mapping has no text for, and the described
  // book's find and query (the description is the last select item).
  static_assert (same_text (book_texts::find,
                            "SELECT\n"
                            "\"book\".\"id\",\n"
                            "\"book\".\"title\",\n"
                            "\"book\".\"author\",\n"
                            "\"book\".\"year\",\n"
                            "\"book\".\"loans\",\n"
                            "\"book\".\"description\"\n"
                            "FROM \"book\"\n"
                            "WHERE \"book\".\"id\"=?"),
                 "described book find");
  // A delete has no list of columns to thin out, so the text is a single line, and like the update
  // it names the column without its table.
  static_assert (same_text (book_texts::erase,
                            "DELETE FROM \"book\" WHERE \"id\"=?"),
                 "book erase");
  // The count carries the same JOIN as the query, so that a condition on the author can be
  // appended to either of them.
  static_assert (same_text (book_texts::count,
                            "SELECT\n"
                            "count(*)\n"
                            "FROM \"book\"\n"
                            "LEFT JOIN \"author\" AS \"author\" "
                            "ON \"author\".\"id\"=\"book\".\"author\""),
                 "book count");
  // The author has no relation, so its query text ends at the FROM line, and it differs from
  // author_find only in lacking the WHERE.
  static_assert (same_text (author_texts::query,
                            "SELECT\n"
                            "\"author\".\"id\",\n"
                            "\"author\".\"name\",\n"
                            "\"author\".\"born\"\n"
                            "FROM \"author\""),
                 "author query");
  // The key column here is not called id: the WHERE takes the name that the mapping gives, and the
  // SET list leaves that column out.
  static_assert (same_text (m::texts<shelf::shelf_label, sqlite_traits>::update,
                            "UPDATE \"label\"\n"
                            "SET\n"
                            "\"note\"=?,\n"
                            "\"shelf\"=?,\n"
                            "\"stamp\"=?\n"
                            "WHERE \"code\"=?"),
                 "label update");

  // The bookshelf's tags container: its hand-written texts. The volume's
  // ratings name their side table's columns.
  typedef m::container_texts<&shelf::volume::tags, sqlite_traits> tag_texts;
  // The object's id is a parameter and not a select item, so a row yields two values, index and
  // value. The ORDER BY makes the rows arrive in the order of the container's elements.
  static_assert (same_text (tag_texts::select,
                            "SELECT\n"
                            "\"volume_tags\".\"index\",\n"
                            "\"volume_tags\".\"value\"\n"
                            "FROM \"volume_tags\"\n"
                            "WHERE \"volume_tags\".\"object_id\"=?\n"
                            "ORDER BY \"volume_tags\".\"index\""),
                 "container select");
  // The parameters run object_id, index, value. The update below needs the same three values in
  // another order.
  static_assert (same_text (tag_texts::insert,
                            "INSERT INTO \"volume_tags\"\n"
                            "(\"object_id\",\n"
                            "\"index\",\n"
                            "\"value\")\n"
                            "VALUES\n"
                            "(?,\n"
                            "?,\n"
                            "?)"),
                 "container insert");
  // The value comes first here, because SET precedes WHERE: the parameters run value, object_id,
  // index. Binding them in the insert's order would put the object's id into the value column.
  static_assert (same_text (tag_texts::update,
                            "UPDATE \"volume_tags\"\n"
                            "SET\n"
                            "\"value\"=?\n"
                            "WHERE \"object_id\"=? AND \"index\"=?"),
                 "container update");
  // Object and index together pick one element's row; the clear text below drops the index and so
  // removes the rows of the whole container for that object.
  static_assert (same_text (tag_texts::erase,
                            "DELETE FROM \"volume_tags\" WHERE "
                            "\"object_id\"=? AND \"index\"=?"),
                 "container erase");
  static_assert (same_text (tag_texts::clear,
                            "DELETE FROM \"volume_tags\" WHERE "
                            "\"object_id\"=?"),
                 "container clear");
  // The names stars, volume and position take the places of value, object_id and index, while the
  // order of the parameters stays that of the tags' update.
  static_assert (
    same_text (m::container_texts<&shelf::volume::ratings,
                                  sqlite_traits>::update,
               "UPDATE \"volume_ratings\"\n"
               "SET\n"
               "\"stars\"=?\n"
               "WHERE \"volume\"=? AND \"position\"=?"),
    "container with its own column names");

  // A section's columns take their places in the class's texts where the
  // section is declared; one find and one update text serve them all.
  typedef m::texts<shelf::volume, sqlite_traits> volume_texts;
  // Description falls between title and loans, while summary and pages end the list. Counting from
  // zero, the entries of the sections are 2, 4 and 5, which is what the presence strings of the
  // volume cases below rely on.
  static_assert (same_text (volume_texts::find,
                            "SELECT\n"
                            "\"volume\".\"id\",\n"
                            "\"volume\".\"title\",\n"
                            "\"volume\".\"description\",\n"
                            "\"volume\".\"loans\",\n"
                            "\"volume\".\"summary\",\n"
                            "\"volume\".\"pages\"\n"
                            "FROM \"volume\"\n"
                            "WHERE \"volume\".\"id\"=?"),
                 "volume find");
  // With the id moved to the end, each other column sits one place earlier than in the find text:
  // description is entry 1 here and entry 2 there.
  static_assert (same_text (volume_texts::update,
                            "UPDATE \"volume\"\n"
                            "SET\n"
                            "\"title\"=?,\n"
                            "\"description\"=?,\n"
                            "\"loans\"=?,\n"
                            "\"summary\"=?,\n"
                            "\"pages\"=?\n"
                            "WHERE \"id\"=?"),
                 "volume update");

  // A joined relation's target columns follow the object's, by the
  // relation's alias; each relation to the one table has its own JOIN.
  typedef m::texts<shelf::review, sqlite_traits> review_texts;
  // Critic and subject refer to the same table, so the aliases, taken from the relations' column
  // names, keep their JOINs apart. Only the critic's columns are selected as well, which gives
  // seven items: four of the review and three of the critic.
  static_assert (
    same_text (review_texts::query,
               "SELECT\n"
               "\"review\".\"id\",\n"
               "\"review\".\"text\",\n"
               "\"review\".\"critic\",\n"
               "\"review\".\"subject\",\n"
               "\"critic\".\"id\",\n"
               "\"critic\".\"name\",\n"
               "\"critic\".\"born\"\n"
               "FROM \"review\"\n"
               "LEFT JOIN \"author\" AS \"critic\" "
               "ON \"critic\".\"id\"=\"review\".\"critic\"\n"
               "LEFT JOIN \"author\" AS \"subject\" "
               "ON \"subject\".\"id\"=\"review\".\"subject\""),
    "review query");

  // A dialect with other quotes, no AS for aliases and another marker.
  struct bracket_traits: sqlite_traits
  {
    // These constants hide the ones of the same name in the base; whatever is not redeclared here
    // still comes from the SQLite traits.
    static constexpr char quote_open = '[';
    static constexpr char quote_close = ']';
    static constexpr char param_marker = '$';
    // Without AS the alias directly follows the table, so the relation reads LEFT JOIN [author]
    // [author], the table first and then its alias.
    static constexpr bool alias_with_as = false;
  };

  // Covers the two quote characters and the alias form; this text has no parameter, so the marker
  // is left to the update below.
  static_assert (same_text (m::texts<plain::book, bracket_traits>::query,
                            "SELECT\n"
                            "[book].[id],\n"
                            "[book].[title],\n"
                            "[book].[author],\n"
                            "[book].[year],\n"
                            "[book].[loans]\n"
                            "FROM [book]\n"
                            "LEFT JOIN [author] [author] "
                            "ON [author].[id]=[book].[author]"),
                 "bracket query");
  static_assert (same_text (m::texts<shelf::author, bracket_traits>::update,
                            "UPDATE [author]\n"
                            "SET\n"
                            "[name]=$,\n"
                            "[born]=$\n"
                            "WHERE [id]=$"),
                 "bracket update");

  // The typed columns: constant-initialised, the relation's column as the
  // alias of its JOIN.
  constexpr const vesk::native_column_info& year_column (
    m::q<&shelf::book::year>);
  // The table and column names are stored bare, without the dialect's quotes.
  static_assert (same_text (year_column.table, "book") &&
                   same_text (year_column.column, "year"),
                 "q<&book::year>");
  // With a relation as the first argument, table holds the alias of the JOIN. Here the alias and
  // the target's table are both called author, so this check cannot tell one from the other.
  static_assert (same_text (m::q<&shelf::book::author, &shelf::author::name>
                              .table,
                            "author"),
                 "q<&book::author, &author::name>");
  // Being or deriving from the 64-bit integer column type lets the relation itself stand in a
  // comparison with an id, without naming a member of the target.
  static_assert (std::is_base_of_v<vesk::query_column<std::int64_t>,
                                   std::remove_const_t<decltype (
                                     m::q<&shelf::book::author>)>>,
                 "a relation's column compares with the target's id");

  // Both select kinds run through the same processor and differ only in the optimize argument,
  // which decides whether unused JOINs are removed.
  enum processor
  {
    insert,
    select,
    select_optimized,
    update
  };

  struct layout_case
  {
    const char* name;
    processor kind;
    // Held as a string and not a pointer because some cases are put together at run time by
    // with_condition, whose result would otherwise be gone before the loop reads it.
    std::string text;
    // The entries follow the order of the text's own columns, so the same member can sit at
    // different places for a select and an update. For a query they cover the select items only,
    // not the parameters of the condition.
    const char* presence; // 'P' present, 'A' absent, one per entry
    const char* expected;
  };

  // The condition goes on a line of its own after the text, like the other clauses, so it has to
  // bring its own WHERE.
  std::string
  with_condition (const char* head, const char* condition)
  {
    return std::string (head) + "\n" + condition;
  }

  // Turns the presence string into an array of pointers, null for absent, and hands it to the
  // processor for the case's kind. For "APP" the array is null, &value, &value, and the insert
  // loses its first column together with its marker.
  std::string
  process (const layout_case& c)
  {
    // Serves only as an address that is not null; its content means nothing.
    int value (0);
    std::vector<const void*> entries;
    for (const char* p (c.presence); *p != '\0'; ++p)
      entries.push_back (*p == 'P' ? &value : nullptr);

    std::string r;
    switch (c.kind)
    {
    case insert:
      // The stride is the distance in bytes from one entry to the next. The entries are bare
      // pointers here, so it is the size of one pointer.
      vesk::statement::process_insert (r, c.text.c_str (), entries.data (),
                                       entries.size (), sizeof (void*), '?',
                                       '\0');
      break;
    case select:
    // Shares the call with the plain kind; the comparison in the argument list passes true for
    // this kind alone.
    case select_optimized:
      vesk::statement::process_select (r, c.text.c_str (), entries.data (),
                                       entries.size (), sizeof (void*), '"',
                                       '"', c.kind == select_optimized, true);
      break;
    case update:
      vesk::statement::process_update (r, c.text.c_str (), entries.data (),
                                       entries.size (), sizeof (void*), '?',
                                       '\0');
      break;
    }
    return r;
  }

  // Every statement form the layer runs: each text with the entries it is
  // run with, as the backend prepares it.
  TEST (mapping_texts, process_to_the_prepared_forms)
  {
    // Names the alias of the JOIN, so the JOIN has to survive optimizing: without it the prepared
    // statement would refer to a table that is not in its FROM.
    const char* const join_condition =
      "WHERE (\"author\".\"name\" = ?)";
    // Names the book's own table only, so the JOIN to the author can go without changing which
    // books are found.
    const char* const own_condition = "WHERE (\"book\".\"year\" > ?)";

    // Each case gives a name, a kind, a text, its presence string and the processed result. Traced
    // for the update with "AAAPAP": the entries are title, author, year, loans, description, id,
    // so the fourth keeps "loans"=? as the only assignment and the sixth is the id in the WHERE.
    // With "AAAAAP" no assignment is left, and the empty result means there is no statement to
    // run. A count or ids text has one select item and so takes "P".
    const layout_case cases[] = {
      {"insert, every column", insert, book_texts::insert, "PPPPPP",
       "INSERT INTO \"book\" (\"id\", \"title\", \"author\", \"year\", "
       "\"loans\", \"description\") VALUES (?, ?, ?, ?, ?, ?)"},
      {"insert, id assigned by the database", insert, author_texts::insert,
       "APP",
       "INSERT INTO \"author\" (\"name\", \"born\") VALUES (?, ?)"},
      {"find, every column", select, book_texts::find, "PPPPPP",
       "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
       "\"book\".\"year\", \"book\".\"loans\", \"book\".\"description\" "
       "FROM \"book\" WHERE \"book\".\"id\"=?"},
      {"find without the last column is the hand-written find", select,
       book_texts::find, "PPPPPA",
       "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
       "\"book\".\"year\", \"book\".\"loans\" FROM \"book\" WHERE "
       "\"book\".\"id\"=?"},
      {"query, no condition: the JOIN goes", select_optimized,
       book_texts::query, "PPPPPP",
       "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
       "\"book\".\"year\", \"book\".\"loans\", \"book\".\"description\" "
       "FROM \"book\""},
      {"query, condition on the book: the JOIN goes", select_optimized,
       with_condition (book_texts::query, own_condition), "PPPPPP",
       "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
       "\"book\".\"year\", \"book\".\"loans\", \"book\".\"description\" "
       "FROM \"book\" WHERE (\"book\".\"year\" > ?)"},
      {"query, condition on the author: the JOIN stays", select_optimized,
       with_condition (book_texts::query, join_condition), "PPPPPP",
       "SELECT \"book\".\"id\", \"book\".\"title\", \"book\".\"author\", "
       "\"book\".\"year\", \"book\".\"loans\", \"book\".\"description\" "
       "FROM \"book\" LEFT JOIN \"author\" AS \"author\" ON "
       "\"author\".\"id\"=\"book\".\"author\" WHERE (\"author\".\"name\" = "
       "?)"},
      {"count, no condition is the hand-written count", select_optimized,
       book_texts::count, "P", "SELECT count(*) FROM \"book\""},
      {"count, condition on the author", select_optimized,
       with_condition (book_texts::count, join_condition), "P",
       "SELECT count(*) FROM \"book\" LEFT JOIN \"author\" AS \"author\" ON "
       "\"author\".\"id\"=\"book\".\"author\" WHERE (\"author\".\"name\" = "
       "?)"},
      {"ids of a query", select_optimized,
       with_condition (book_texts::ids, own_condition), "P",
       "SELECT \"book\".\"id\" FROM \"book\" WHERE (\"book\".\"year\" > ?)"},
      {"update, every column", update, book_texts::update, "PPPPPP",
       "UPDATE \"book\" SET \"title\"=?, \"author\"=?, \"year\"=?, "
       "\"loans\"=?, \"description\"=? WHERE \"id\"=?"},
      {"update, one changed column", update, book_texts::update, "AAAPAP",
       "UPDATE \"book\" SET \"loans\"=? WHERE \"id\"=?"},
      {"update, first and last columns", update, book_texts::update,
       "PAAAPP",
       "UPDATE \"book\" SET \"title\"=?, \"description\"=? WHERE \"id\"=?"},
      {"update, nothing changed", update, book_texts::update, "AAAAAP", ""},
      {"query, a joined target not loaded: the JOIN goes", select_optimized,
       review_texts::query, "PPPPAAA",
       "SELECT \"review\".\"id\", \"review\".\"text\", "
       "\"review\".\"critic\", \"review\".\"subject\" FROM \"review\""},
      {"query, a joined target in the condition: the JOIN stays",
       select_optimized,
       with_condition (review_texts::query,
                       "WHERE (\"critic\".\"name\" = ?)"),
       "PPPPAAA",
       "SELECT \"review\".\"id\", \"review\".\"text\", "
       "\"review\".\"critic\", \"review\".\"subject\" FROM \"review\" "
       "LEFT JOIN \"author\" AS \"critic\" ON "
       "\"critic\".\"id\"=\"review\".\"critic\" WHERE "
       "(\"critic\".\"name\" = ?)"},
      {"query, a joined target loaded: the JOIN stays, the other goes",
       select_optimized, review_texts::query, "PPPPPPP",
       "SELECT \"review\".\"id\", \"review\".\"text\", "
       "\"review\".\"critic\", \"review\".\"subject\", "
       "\"critic\".\"id\", \"critic\".\"name\", \"critic\".\"born\" "
       "FROM \"review\" LEFT JOIN \"author\" AS \"critic\" ON "
       "\"critic\".\"id\"=\"review\".\"critic\""},
      {"find, the object without its sections", select, volume_texts::find,
       "PPAPAA",
       "SELECT \"volume\".\"id\", \"volume\".\"title\", "
       "\"volume\".\"loans\" FROM \"volume\" WHERE \"volume\".\"id\"=?"},
      {"find, the first section", select, volume_texts::find, "AAPAAA",
       "SELECT \"volume\".\"description\" FROM \"volume\" WHERE "
       "\"volume\".\"id\"=?"},
      {"update, the second section", update, volume_texts::update, "AAAPPP",
       "UPDATE \"volume\" SET \"summary\"=?, \"pages\"=? WHERE "
       "\"id\"=?"},
    };

    for (const layout_case& c: cases)
    {
      // Adds the case's name to a failure's message, since the line number is the same for the
      // whole table. The check is an EXPECT, so the cases after a failed one still run.
      SCOPED_TRACE (c.name);
      EXPECT_EQ (process (c), c.expected);
    }
  }

  // The statement text of a fuzz seed (fuzz/fuzz-input.hpp's layout): after
  // the flags, the stride, the two characters, the count and the presence
  // bits.
  std::string
  seed_text (const char* name)
  {
    // Binary mode keeps the bytes as they are in the file: a translated newline would shift the
    // text or make it differ from the layer's.
    std::ifstream f (std::string (VESK_FUZZ_CORPUS) + "/" + name,
                     std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string s ((std::istreambuf_iterator<char> (f)),
                   std::istreambuf_iterator<char> ());
    // The fixed part of the header is five bytes. A file that could not be opened also ends here
    // with an empty string, which then fails the comparison with the layer's text.
    if (s.size () < 5)
      return std::string ();
    // The cast matters where char is signed: a byte of 200 would be negative there and give a
    // wrong remainder. As unsigned it gives 200 % 65 = 5, and the count stays within 0 to 64.
    std::size_t count (static_cast<unsigned char> (s[4]) % 65);
    // The presence bits are packed eight to a byte and rounded up: a count of 6 takes one byte, so
    // the text starts at offset 6, and a count of 9 takes two, so it starts at 7.
    return s.substr (5 + (count + 7) / 8);
  }

  // The fuzz corpus seeds its processors with the layer's own texts.
  TEST (mapping_texts, are_fuzz_seeds)
  {
    const char* const join_condition =
      "WHERE (\"author\".\"name\" = ?)";
    // The left side is a std::string, so the contents are compared. When a mapping or the form of
    // a text changes, the seed files have to be written anew along with it, or these checks fail.
    EXPECT_EQ (seed_text ("process_insert_fuzz/mapping-auto-id"),
               book_texts::insert);
    EXPECT_EQ (seed_text ("process_insert_fuzz/mapping-all-present"),
               author_texts::insert);
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-find-partial"),
               book_texts::find);
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-query-join-used"),
               with_condition (book_texts::query, join_condition));
    // This seed also has an ORDER BY after the condition, which none of the cases in the table
    // above has.
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-query-join-unused"),
               with_condition (book_texts::query,
                               "WHERE (\"book\".\"year\" > ?) ORDER BY "
                               "\"book\".\"id\""));
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-count"),
               book_texts::count);
    EXPECT_EQ (seed_text ("process_update_fuzz/mapping-changed-column"),
               book_texts::update);
    // The same text as the seed before it. Seeds like these can differ in their header bytes,
    // which seed_text skips and this test does not compare.
    EXPECT_EQ (seed_text ("process_update_fuzz/mapping-nothing-changed"),
               book_texts::update);
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-section-find"),
               volume_texts::find);
    EXPECT_EQ (seed_text ("process_update_fuzz/mapping-section-update"),
               volume_texts::update);
    // The condition is on the subject, the relation whose columns are not selected, so only the
    // condition gives its JOIN a use.
    EXPECT_EQ (seed_text ("process_select_fuzz/mapping-joined-query"),
               with_condition (review_texts::query,
                               "WHERE (\"subject\".\"name\" = ?)"));
    EXPECT_EQ (seed_text ("process_update_fuzz/mapping-container-update"),
               tag_texts::update);
  }
}
