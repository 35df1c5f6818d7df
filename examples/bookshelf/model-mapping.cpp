// The SQLite mapping of author and book, as the statement generator emits
// it. Each statement text lists every column, one element per line; before
// preparing it the backend drops the columns whose bind entries are absent
// (a null buffer), so one text serves the full and the partial forms.
#include "model-mapping.hpp"

#include <cstring>
#include <map>
#include <typeinfo>
#include <utility>

#include <vesk/details/shared-ptr.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/session.hpp>
#include <vesk/transaction.hpp>
#include <vesk/vector-impl.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/statement.hpp>

namespace bookshelf
{
  namespace
  {
    using vesk::sqlite::bind;
    using vesk::sqlite::bind_value;
    using vesk::sqlite::binding;

    vesk::sqlite::connection&
    connection_of (vesk::database& db)
    {
      return static_cast<vesk::sqlite::connection&> (
        vesk::transaction::current ().connection (db));
    }

    // A text column's part of an image: a buffer that grows when a value
    // does not fit.
    struct text_image
    {
      std::vector<char> buffer = std::vector<char> (64);
      std::size_t size = 0;
      bool null = false;
      bool truncated = false;

      void
      set (const std::string& s)
      {
        if (buffer.size () < s.size ())
          buffer.resize (s.size ());
        std::memcpy (buffer.data (), s.data (), s.size ());
        size = s.size ();
        null = false;
      }

      std::string
      get () const
      {
        return std::string (buffer.data (), size);
      }

      void
      bind_to (bind& b)
      {
        b = bind_value (buffer.data (), size, buffer.size (), &null,
                        &truncated);
      }

      // After a truncated fetch: true when the buffer grew, and the binding
      // must be redone before refetching.
      bool
      grow ()
      {
        if (!truncated)
          return false;
        buffer.resize (size);
        return true;
      }
    };

    // Runs a select and reads its one row into the result binding,
    // growing text buffers through rebind when they are too small. False
    // when there is no row.
    template <class Rebind>
    bool
    fetch_one (vesk::sqlite::select_statement& st, Rebind rebind)
    {
      st.execute ();
      vesk::sqlite::select_statement::result r (st.fetch ());
      while (r == vesk::sqlite::select_statement::truncated)
      {
        rebind ();
        r = st.refetch ();
      }
      st.free_result ();
      return r == vesk::sqlite::select_statement::success;
    }

    // Runs a select and hands each row, read into the result binding, to
    // row (); text buffers that were too small grow through rebind () and
    // the row is read again.
    template <class Rebind, class Row>
    void
    fetch_each (vesk::sqlite::select_statement& st, Rebind rebind, Row row)
    {
      st.execute ();
      for (;;)
      {
        vesk::sqlite::select_statement::result r (st.fetch ());
        while (r == vesk::sqlite::select_statement::truncated)
        {
          rebind ();
          r = st.refetch ();
        }
        if (r == vesk::sqlite::select_statement::no_data)
          break;
        row ();
      }
      st.free_result ();
    }

    // The per-class object map of the current session: every object loaded
    // in the session, with the column values it was loaded (or last
    // written) with.
    template <class T, class State>
    struct object_map: vesk::session::object_map_base
    {
      struct entry
      {
        std::shared_ptr<T> object;
        State stored;
      };

      std::map<std::int64_t, entry> objects;
    };

    // The object map for T of db in the current session, created on first
    // use; null when no session is in effect.
    template <class Map, class T>
    Map*
    session_map (vesk::database& db)
    {
      vesk::session* s (vesk::session::current_pointer ());
      if (s == nullptr)
        return nullptr;

      auto& types (s->map ()[&db]);
      auto i (types.find (&typeid (T)));
      if (i == types.end ())
        i = types.emplace (&typeid (T),
                           vesk::details::shared_ptr<
                             vesk::session::object_map_base> (new Map))
              .first;
      return static_cast<Map*> (i->second.get ());
    }

    // Author.

    struct author_traits
    {
      static const char persist_statement[];
      static const char find_statement[];
      static const char count_statement[];

      struct image_type
      {
        long long id;
        text_image name;
        long long born;
      };

      static const std::size_t column_count = 3;

      static void
      bind (vesk::sqlite::bind* b, image_type& i)
      {
        b[0] = bind_value (i.id);
        i.name.bind_to (b[1]);
        b[2] = bind_value (i.born);
      }

      static void
      init (image_type& i, const author& a)
      {
        i.id = a.id;
        i.name.set (a.name);
        i.born = a.born;
      }

      static void
      init (author& a, const image_type& i)
      {
        a.id = i.id;
        a.name = i.name.get ();
        a.born = static_cast<int> (i.born);
      }
    };

    const char author_traits::persist_statement[] =
      "INSERT INTO \"author\"\n"
      "(\"id\",\n"
      "\"name\",\n"
      "\"born\")\n"
      "VALUES\n"
      "(?,\n"
      "?,\n"
      "?)";

    const char author_traits::find_statement[] =
      "SELECT\n"
      "\"author\".\"id\",\n"
      "\"author\".\"name\",\n"
      "\"author\".\"born\"\n"
      "FROM \"author\"\n"
      "WHERE \"author\".\"id\"=?";

    const char author_traits::count_statement[] =
      "SELECT count(*) FROM \"author\"";

    struct author_state
    {
      std::string name;
      int born;
    };

    typedef object_map<author, author_state> author_map;

    // Book.

    struct book_traits
    {
      static const char persist_statement[];
      static const char find_statement[];
      static const char query_statement[];
      static const char update_statement[];
      static const char count_statement[];

      // The details section.
      static const char details_load_statement[];
      static const char details_update_statement[];

      // The tags container, one row per position.
      static const char tags_select_statement[];
      static const char tags_insert_statement[];
      static const char tags_update_statement[];
      static const char tags_delete_statement[];
      static const char tags_clear_statement[];

      struct image_type
      {
        long long id;
        text_image title;
        long long author;
        bool author_null;
        long long year;
        long long loans;
        text_image description; // details section
      };

      // The object's own columns, in the order of the persist and update
      // statements; the section's column follows them.
      enum column_index
      {
        id_column,
        title_column,
        author_column,
        year_column,
        loans_column,
        description_column,
        column_count
      };

      static void
      bind (vesk::sqlite::bind* b, image_type& i)
      {
        b[id_column] = bind_value (i.id);
        i.title.bind_to (b[title_column]);
        b[author_column] = bind_value (i.author, &i.author_null);
        b[year_column] = bind_value (i.year);
        b[loans_column] = bind_value (i.loans);
        i.description.bind_to (b[description_column]);
      }

      static void
      init (image_type& i, const book& b)
      {
        i.id = b.id;
        i.title.set (b.title);
        i.author_null = b.author == nullptr;
        i.author = b.author != nullptr ? b.author->id : 0;
        i.year = b.year;
        i.loans = b.loans;
        i.description.set (b.description);
      }

      // The object's columns only: the author is loaded by the caller.
      static void
      init (book& b, const image_type& i)
      {
        b.id = i.id;
        b.title = i.title.get ();
        b.year = static_cast<int> (i.year);
        b.loans = static_cast<int> (i.loans);
      }

      struct tag_image
      {
        long long object_id;
        long long index;
        text_image value;
      };
    };

    const char book_traits::persist_statement[] =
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

    const char book_traits::find_statement[] =
      "SELECT\n"
      "\"book\".\"id\",\n"
      "\"book\".\"title\",\n"
      "\"book\".\"author\",\n"
      "\"book\".\"year\",\n"
      "\"book\".\"loans\"\n"
      "FROM \"book\"\n"
      "WHERE \"book\".\"id\"=?";

    // The condition and the order follow at run time. The join is there
    // for conditions on the author's columns; the statement processor
    // drops it when nothing refers to it.
    const char book_traits::query_statement[] =
      "SELECT\n"
      "\"book\".\"id\",\n"
      "\"book\".\"title\",\n"
      "\"book\".\"author\",\n"
      "\"book\".\"year\",\n"
      "\"book\".\"loans\"\n"
      "FROM \"book\"\n"
      "LEFT JOIN \"author\" AS \"author\" "
      "ON \"author\".\"id\"=\"book\".\"author\"";

    const char book_traits::update_statement[] =
      "UPDATE \"book\"\n"
      "SET\n"
      "\"title\"=?,\n"
      "\"author\"=?,\n"
      "\"year\"=?,\n"
      "\"loans\"=?,\n"
      "\"description\"=?\n"
      "WHERE \"id\"=?";

    const char book_traits::count_statement[] =
      "SELECT count(*) FROM \"book\"";

    const char book_traits::details_load_statement[] =
      "SELECT\n"
      "\"book\".\"description\"\n"
      "FROM \"book\"\n"
      "WHERE \"book\".\"id\"=?";

    const char book_traits::details_update_statement[] =
      "UPDATE \"book\"\n"
      "SET\n"
      "\"description\"=?\n"
      "WHERE \"id\"=?";

    const char book_traits::tags_select_statement[] =
      "SELECT\n"
      "\"book_tags\".\"index\",\n"
      "\"book_tags\".\"value\"\n"
      "FROM \"book_tags\"\n"
      "WHERE \"book_tags\".\"object_id\"=?\n"
      "ORDER BY \"book_tags\".\"index\"";

    const char book_traits::tags_insert_statement[] =
      "INSERT INTO \"book_tags\"\n"
      "(\"object_id\",\n"
      "\"index\",\n"
      "\"value\")\n"
      "VALUES\n"
      "(?,\n"
      "?,\n"
      "?)";

    const char book_traits::tags_update_statement[] =
      "UPDATE \"book_tags\"\n"
      "SET\n"
      "\"value\"=?\n"
      "WHERE \"object_id\"=? AND \"index\"=?";

    const char book_traits::tags_delete_statement[] =
      "DELETE FROM \"book_tags\" WHERE \"object_id\"=? AND \"index\"=?";

    const char book_traits::tags_clear_statement[] =
      "DELETE FROM \"book_tags\" WHERE \"object_id\"=?";

    struct book_state
    {
      std::string title;
      long long author;
      int year;
      int loans;
    };

    book_state
    state_of (const book& b)
    {
      return book_state {b.title, b.author != nullptr ? b.author->id : 0,
                         b.year, b.loans};
    }

    typedef object_map<book, book_state> book_map;

    // The tags container.

    // Starts tracking the tags as they are now stored, and has a rollback
    // of t drop that tracking again (the rows written in t are undone
    // then).
    void
    track_tags (const book& b, vesk::transaction& t)
    {
      b.tags._impl ().start (b.tags.size ());

      // Arming registers unconditionally: withdraw an earlier registration
      // on t first (the key is the vector_base's address).
      const vesk::vector_base& v (b.tags);
      t.callback_unregister (const_cast<vesk::vector_base*> (&v));
      v._arm (t);
    }

    void
    load_tags (vesk::sqlite::connection& c, book& b)
    {
      book_traits::tag_image i;
      long long object_id (b.id);

      vesk::sqlite::bind pb[1];
      pb[0] = bind_value (object_id);
      binding param (pb, 1);

      vesk::sqlite::bind rb[2];
      rb[0] = bind_value (i.index);
      i.value.bind_to (rb[1]);
      binding result (rb, 2);

      vesk::sqlite::select_statement st (
        c, book_traits::tags_select_statement, true, false, &param, result);

      std::vector<std::string>& tags (b.tags._base ());
      tags.clear ();

      fetch_each (st,
                  [&i, &rb] ()
                  {
                    i.value.grow ();
                    i.value.bind_to (rb[1]);
                  },
                  [&i, &tags] () {tags.push_back (i.value.get ());});
    }

    // Writes every position of the tags as a new row.
    void
    insert_tags (vesk::sqlite::connection& c, const book& b)
    {
      book_traits::tag_image i;
      i.object_id = b.id;

      vesk::sqlite::bind pb[3];
      pb[0] = bind_value (i.object_id);
      pb[1] = bind_value (i.index);
      i.value.bind_to (pb[2]);
      binding param (pb, 3);

      for (std::size_t n (0); n != b.tags.size (); ++n)
      {
        i.index = static_cast<long long> (n);
        i.value.set (b.tags[n]);
        i.value.bind_to (pb[2]);

        vesk::sqlite::insert_statement st (
          c, book_traits::tags_insert_statement, true, param);
        st.execute ();
      }
    }

    // Writes the tags back: position by position while they are tracked,
    // all of them otherwise (never loaded, or a rollback dropped the
    // tracking).
    void
    update_tags (vesk::sqlite::connection& c, const book& b)
    {
      vesk::vector_impl& impl (b.tags._impl ());

      if (!impl.tracking ())
      {
        long long object_id (b.id);
        vesk::sqlite::bind pb[1];
        pb[0] = bind_value (object_id);
        binding param (pb, 1);
        vesk::sqlite::delete_statement st (
          c, book_traits::tags_clear_statement, param);
        st.execute ();

        insert_tags (c, b);
        return;
      }

      book_traits::tag_image i;
      i.object_id = b.id;

      for (std::size_t n (0); n != impl.size (); ++n)
      {
        i.index = static_cast<long long> (n);

        switch (impl.state (n))
        {
        case vesk::vector_impl::element_unchanged:
          break;

        case vesk::vector_impl::element_inserted:
          {
            vesk::sqlite::bind pb[3];
            pb[0] = bind_value (i.object_id);
            pb[1] = bind_value (i.index);
            i.value.set (b.tags[n]);
            i.value.bind_to (pb[2]);
            binding param (pb, 3);
            vesk::sqlite::insert_statement st (
              c, book_traits::tags_insert_statement, true, param);
            st.execute ();
            break;
          }

        case vesk::vector_impl::element_updated:
          {
            vesk::sqlite::bind pb[3];
            i.value.set (b.tags[n]);
            i.value.bind_to (pb[0]);
            pb[1] = bind_value (i.object_id);
            pb[2] = bind_value (i.index);
            binding param (pb, 3);
            vesk::sqlite::update_statement st (
              c, book_traits::tags_update_statement, true, param);
            st.execute ();
            break;
          }

        case vesk::vector_impl::element_erased:
          {
            vesk::sqlite::bind pb[2];
            pb[0] = bind_value (i.object_id);
            pb[1] = bind_value (i.index);
            binding param (pb, 2);
            vesk::sqlite::delete_statement st (
              c, book_traits::tags_delete_statement, param);
            st.execute ();
            break;
          }
        }
      }
    }

    // Runs the class's find statement for the row with that id, reading its
    // first columns into i; the text column grows as needed. False when
    // there is no such row.
    template <class Traits>
    bool
    find_row (vesk::sqlite::connection& c, std::int64_t id,
              typename Traits::image_type& i, std::size_t columns,
              text_image Traits::image_type::*text)
    {
      long long key (id);

      vesk::sqlite::bind pb[1];
      pb[0] = bind_value (key);
      binding param (pb, 1);

      vesk::sqlite::bind rb[Traits::column_count];
      Traits::bind (rb, i);
      binding result (rb, columns);

      vesk::sqlite::select_statement st (c, Traits::find_statement, true,
                                         false, &param, result);
      return fetch_one (st, [&i, &rb, text] ()
                        {
                          (i.*text).grow ();
                          Traits::bind (rb, i);
                        });
    }

    // Inserts the object's row through the class's persist statement. An
    // object without an id (0) leaves the id column out, so that the
    // database chooses one, and takes the id chosen. Throws
    // vesk::object_already_persistent when the row exists.
    template <class Traits, class T>
    void
    insert_row (vesk::sqlite::connection& c, T& o)
    {
      typename Traits::image_type i;
      Traits::init (i, o);

      // The id is the first column of every class.
      vesk::sqlite::bind b[Traits::column_count];
      Traits::bind (b, i);
      if (o.id == 0)
        b[0].buffer = nullptr;
      binding param (b, Traits::column_count);

      vesk::sqlite::insert_statement st (c, Traits::persist_statement, true,
                                         param);
      if (!st.execute ())
        throw vesk::object_already_persistent ();
      if (o.id == 0)
        o.id = st.id ();
    }

    // The author with that id, from the session's map m when it is not
    // null and has it; vesk::object_not_persistent when there is none.
    std::shared_ptr<author>
    load_author_ (vesk::database& db, std::int64_t id, author_map* m)
    {
      if (m != nullptr)
      {
        auto e (m->objects.find (id));
        if (e != m->objects.end ())
          return e->second.object;
      }

      author_traits::image_type i;
      if (!find_row<author_traits> (connection_of (db), id, i,
                                    author_traits::column_count,
                                    &author_traits::image_type::name))
        throw vesk::object_not_persistent ();

      std::shared_ptr<author> a (std::make_shared<author> ());
      author_traits::init (*a, i);

      if (m != nullptr)
        m->objects[id] = author_map::entry {a, author_state {a->name, a->born}};
      return a;
    }

    // A new book from the columns of its row, completed with its author
    // (through the session's map when m is not null) and its tags.
    std::shared_ptr<book>
    make_book (vesk::database& db, const book_traits::image_type& i,
               author_map* m)
    {
      std::shared_ptr<book> b (std::make_shared<book> ());
      book_traits::init (*b, i);

      if (!i.author_null)
        b->author = load_author_ (db, i.author, m);

      load_tags (connection_of (db), *b);
      track_tags (*b, vesk::transaction::current ());
      return b;
    }

    // Loads the book row with that id; null when there is none.
    std::shared_ptr<book>
    load_book_ (vesk::database& db, std::int64_t id, author_map* m)
    {
      book_traits::image_type i;
      bool found (find_row<book_traits> (connection_of (db), id, i,
                                         book_traits::description_column,
                                         &book_traits::image_type::title));
      return found ? make_book (db, i, m) : nullptr;
    }
  }

  // Author.

  void
  persist (vesk::database& db, author& a)
  {
    insert_row<author_traits> (connection_of (db), a);
  }

  std::shared_ptr<author>
  load_author (vesk::database& db, std::int64_t id)
  {
    return load_author_ (db, id, session_map<author_map, author> (db));
  }

  // Book.

  void
  persist (vesk::database& db, book& b)
  {
    vesk::sqlite::connection& c (connection_of (db));
    insert_row<book_traits> (c, b);
    insert_tags (c, b);

    vesk::transaction& t (vesk::transaction::current ());
    track_tags (b, t);
    b.details.reset (true, false, &t);
  }

  void
  persist (vesk::database& db, const std::vector<std::shared_ptr<book>>& bs)
  {
    vesk::sqlite::connection& c (connection_of (db));

    book_traits::image_type i;
    vesk::sqlite::bind pb[book_traits::column_count];
    book_traits::bind (pb, i);
    binding param (pb, book_traits::column_count);

    vesk::sqlite::insert_statement st (c, book_traits::persist_statement, true,
                                       param);

    vesk::multiple_exceptions mex (typeid (vesk::object_already_persistent));
    st.execute (bs.size (),
                [&i, &pb, &bs] (std::size_t n)
                {
                  book_traits::init (i, *bs[n]);
                  book_traits::bind (pb, i);
                },
                mex);
    mex.attempted (bs.size ());

    vesk::transaction& t (vesk::transaction::current ());
    for (std::size_t n (0); n != bs.size (); ++n)
    {
      if (mex[n] != nullptr)
        continue;
      insert_tags (c, *bs[n]);
      track_tags (*bs[n], t);
      bs[n]->details.reset (true, false, &t);
    }

    if (!mex.empty ())
    {
      mex.prepare ();
      throw mex;
    }
  }

  std::shared_ptr<book>
  load_book (vesk::database& db, std::int64_t id)
  {
    book_map* m (session_map<book_map, book> (db));
    if (m != nullptr)
    {
      auto e (m->objects.find (id));
      if (e != m->objects.end ())
        return e->second.object;
    }

    std::shared_ptr<book> b (
      load_book_ (db, id, session_map<author_map, author> (db)));
    if (b == nullptr)
      throw vesk::object_not_persistent ();

    if (m != nullptr)
      m->objects[id] = book_map::entry {b, state_of (*b)};
    return b;
  }

  std::shared_ptr<book>
  find_book (vesk::database& db, std::int64_t id)
  {
    return load_book_ (db, id, nullptr);
  }

  void
  update (vesk::database& db, const book& b)
  {
    vesk::sqlite::connection& c (connection_of (db));
    vesk::transaction& t (vesk::transaction::current ());

    // In a session, the columns whose values are as stored stay out of the
    // statement; so does the section's column unless it changed.
    book_map* m (session_map<book_map, book> (db));
    book_map::entry* e (nullptr);
    if (m != nullptr)
    {
      auto j (m->objects.find (b.id));
      if (j != m->objects.end () && j->second.object.get () == &b)
        e = &j->second;
    }

    book_traits::image_type i;
    book_traits::init (i, b);

    // The update statement's entries: the columns after the id, then the
    // id for the WHERE clause.
    vesk::sqlite::bind all[book_traits::column_count];
    book_traits::bind (all, i);

    vesk::sqlite::bind pb[book_traits::column_count];
    for (std::size_t n (book_traits::title_column);
         n != book_traits::column_count;
         ++n)
      pb[n - 1] = all[n];
    pb[book_traits::column_count - 1] = all[book_traits::id_column];

    if (e != nullptr)
    {
      const book_state& s (e->stored);
      book_state now (state_of (b));
      if (now.title == s.title)
        pb[book_traits::title_column - 1].buffer = nullptr;
      if (now.author == s.author)
        pb[book_traits::author_column - 1].buffer = nullptr;
      if (now.year == s.year)
        pb[book_traits::year_column - 1].buffer = nullptr;
      if (now.loans == s.loans)
        pb[book_traits::loans_column - 1].buffer = nullptr;
    }

    bool section (b.details.loaded () && b.details.changed ());
    if (!section)
      pb[book_traits::description_column - 1].buffer = nullptr;

    binding param (pb, book_traits::column_count);
    vesk::sqlite::update_statement st (c, book_traits::update_statement, true,
                                       param);
    if (!st.empty () && st.execute () == 0)
      throw vesk::object_not_persistent ();

    if (section)
      b.details.reset (true, false, &t);
    if (e != nullptr)
      e->stored = state_of (b);

    update_tags (c, b);
    track_tags (b, t);
  }

  void
  load (vesk::database& db, book& b, const vesk::section& s)
  {
    if (&s != &b.details)
      throw vesk::section_not_in_object ();

    vesk::sqlite::connection& c (connection_of (db));

    text_image description;
    long long key (b.id);

    vesk::sqlite::bind pb[1];
    pb[0] = bind_value (key);
    binding param (pb, 1);

    vesk::sqlite::bind rb[1];
    description.bind_to (rb[0]);
    binding result (rb, 1);

    vesk::sqlite::select_statement st (
      c, book_traits::details_load_statement, true, false, &param, result);
    if (!fetch_one (st, [&description, &rb] ()
                    {
                      description.grow ();
                      description.bind_to (rb[0]);
                    }))
      throw vesk::object_not_persistent ();

    b.description = description.get ();
    s.reset (true, false, nullptr);
  }

  void
  update (vesk::database& db, const book& b, const vesk::section& s)
  {
    if (&s != &b.details)
      throw vesk::section_not_in_object ();
    if (!s.loaded ())
      throw vesk::section_not_loaded ();

    vesk::sqlite::connection& c (connection_of (db));

    text_image description;
    description.set (b.description);
    long long key (b.id);

    vesk::sqlite::bind pb[2];
    description.bind_to (pb[0]);
    pb[1] = bind_value (key);
    binding param (pb, 2);

    vesk::sqlite::update_statement st (
      c, book_traits::details_update_statement, true, param);
    if (st.execute () == 0)
      throw vesk::object_not_persistent ();

    s.reset (true, false, &vesk::transaction::current ());
  }

  namespace
  {
    std::size_t
    count (vesk::database& db, const char* text)
    {
      long long n (0);
      vesk::sqlite::bind rb[1];
      rb[0] = bind_value (n);
      binding result (rb, 1);

      vesk::sqlite::select_statement st (connection_of (db), text, nullptr,
                                         result);
      fetch_one (st, [] () {});
      return static_cast<std::size_t> (n);
    }
  }

  std::size_t
  count_authors (vesk::database& db)
  {
    return count (db, author_traits::count_statement);
  }

  std::size_t
  count_books (vesk::database& db)
  {
    return count (db, book_traits::count_statement);
  }

  // Queries.

  std::vector<std::shared_ptr<book>>
  query_books (vesk::database& db, const vesk::query_base& q)
  {
    vesk::sqlite::connection& c (connection_of (db));

    // The condition goes on a line of its own, after the JOIN lines, so
    // that the statement processor sees whether it uses the join.
    std::string sql;
    std::vector<vesk::sqlite::query_parameter> qp;
    vesk::sqlite::translate (q, sql, qp);

    std::string text (book_traits::query_statement);
    text += "\n";
    if (!sql.empty ())
      text += "WHERE " + sql + " ";
    text += "ORDER BY \"book\".\"id\"";

    // The parameters' values as they are now: a reference parameter reads
    // its variable here.
    std::vector<vesk::sqlite::param_slot> slots (qp.size ());
    std::vector<vesk::sqlite::bind> pb (qp.size ());
    for (std::size_t n (0); n != qp.size (); ++n)
    {
      pb[n] = vesk::sqlite::bind ();
      vesk::sqlite::bind_parameter (qp[n], pb[n], slots[n]);
    }
    binding param (pb.data (), pb.size ());

    book_traits::image_type i;
    vesk::sqlite::bind rb[book_traits::column_count];
    book_traits::bind (rb, i);
    binding result (rb, book_traits::description_column);

    vesk::sqlite::select_statement st (c, text, true, true, &param, result);

    // The rows first: completing the books runs statements of their own.
    std::vector<book_traits::image_type> rows;
    fetch_each (st,
                [&i, &rb] ()
                {
                  i.title.grow ();
                  book_traits::bind (rb, i);
                },
                [&i, &rows] () {rows.push_back (i);});

    // In a session, a book loaded before is that instance.
    book_map* m (session_map<book_map, book> (db));
    author_map* am (session_map<author_map, author> (db));

    std::vector<std::shared_ptr<book>> r;
    for (const book_traits::image_type& row: rows)
    {
      if (m != nullptr)
      {
        auto e (m->objects.find (row.id));
        if (e != m->objects.end ())
        {
          r.push_back (e->second.object);
          continue;
        }
      }

      r.push_back (make_book (db, row, am));
      if (m != nullptr)
        m->objects[row.id] = book_map::entry {r.back (), state_of (*r.back ())};
    }
    return r;
  }
}
