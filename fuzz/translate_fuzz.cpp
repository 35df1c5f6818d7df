// Translation of dynamic queries into SQLite SQL, against an independent
// evaluation of the same expression.
//
// Most inputs are a program for a stack machine that builds random
// expressions over typed columns (vesk::query_column) of an in-memory table
// whose rows, like the values compared with them, are hostile: quotes, ;,
// DROP TABLE, NUL bytes, invalid UTF-8, extreme numbers, NaN. Every
// expression is evaluated row by row in C++ with SQL's three-valued logic
// as it is built; the translation is then run on the table, and the ids it
// selects must be exactly those the evaluation accepts. The text itself
// must hold no value (only the characters that columns, operators, markers
// and the target's own native texts are made of), one ? per parameter, and
// both tables must survive.
//
// An input whose first byte is 7 modulo 8 is a raw clause instead: pairs of
// (kind, data) bytes appended as they come, well formed or not. The clause
// checker must reject it with a contract violation or accept it, the
// translation must agree, and an accepted clause must have the structure
// that vesk::query_structure promises.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/query.hpp>
#include <vesk/transaction.hpp>

#include <vesk/sqlite/sqlite.hpp>

#include "fuzz-input.hpp"

namespace
{
  using vesk::query_base;
  typedef query_base::clause_part part;
  namespace qk = vesk::query_kind;

  // Reads the input byte by byte; missing bytes read as zero.
  class reader
  {
  public:
    reader (const std::uint8_t* d, std::size_t n): data_ (d), size_ (n) {}

    std::uint8_t
    next () {return i_ < size_ ? data_[i_++] : 0;}

    bool
    more () const {return i_ < size_;}

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t i_ = 0;
  };

  // Three-valued logic.
  enum tv: unsigned char
  {
    f,
    t,
    n
  };

  tv
  and_ (tv a, tv b)
  {
    return a == f || b == f ? f : (a == n || b == n ? n : t);
  }

  tv
  or_ (tv a, tv b)
  {
    return a == t || b == t ? t : (a == n || b == n ? n : f);
  }

  tv
  not_ (tv a)
  {
    return a == n ? n : (a == t ? f : t);
  }

  // A value as SQLite holds it: texts and blobs are both bytes (a column
  // holds only one of the two, and they are never compared with each
  // other).
  struct cell
  {
    enum kind_type
    {
      null,
      integer,
      real,
      bytes
    };

    kind_type kind;
    long long i;
    double r;
    std::string s;
  };

  cell
  null_cell ()
  {
    return cell {cell::null, 0, 0, std::string ()};
  }

  cell
  int_cell (long long v)
  {
    return cell {cell::integer, v, 0, std::string ()};
  }

  // SQLite binds a NaN as NULL.
  cell
  real_cell (double v)
  {
    return std::isnan (v) ? null_cell () : cell {cell::real, 0, v, ""};
  }

  cell
  bytes_cell (const std::string& v)
  {
    return cell {cell::bytes, 0, 0, v};
  }

  // SQL comparison: none when either side is NULL; bytes compare as
  // memcmp, a prefix first.
  std::optional<int>
  compare (const cell& a, const cell& b)
  {
    if (a.kind == cell::null || b.kind == cell::null)
      return std::nullopt;

    if (a.kind != b.kind)
      vesk_fuzz::fail ("values of different kinds compared");

    switch (a.kind)
    {
    case cell::integer:
      return (a.i > b.i) - (a.i < b.i);
    case cell::real:
      return (a.r > b.r) - (a.r < b.r);
    default:
    {
      std::size_t m (std::min (a.s.size (), b.s.size ()));
      int c (m != 0 ? std::memcmp (a.s.data (), b.s.data (), m) : 0);
      if (c != 0)
        return c < 0 ? -1 : 1;
      return (a.s.size () > b.s.size ()) - (a.s.size () < b.s.size ());
    }
    }
  }

  // = != < > <= >=
  tv
  compare (const cell& a, const cell& b, unsigned op)
  {
    std::optional<int> c (compare (a, b));
    if (!c)
      return n;

    bool r (false);
    switch (op)
    {
    case 0: r = *c == 0; break;
    case 1: r = *c != 0; break;
    case 2: r = *c < 0; break;
    case 3: r = *c > 0; break;
    case 4: r = *c <= 0; break;
    default: r = *c >= 0; break;
    }
    return r ? t : f;
  }

  char
  lower (char c)
  {
    return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
  }

  // ASCII LIKE as SQLite evaluates it without case_sensitive_like: %
  // matches any run, _ one character, the escape makes the next character
  // literal, and an escape at the end matches nothing.
  bool
  like (const std::string& pattern, int escape, const std::string& s)
  {
    enum token_kind
    {
      any_run,
      any_one,
      literal
    };

    std::vector<std::pair<token_kind, char>> tokens;
    for (std::size_t i (0); i != pattern.size (); ++i)
    {
      char c (pattern[i]);
      if (escape >= 0 && c == static_cast<char> (escape))
      {
        if (++i == pattern.size ())
          return false;
        tokens.emplace_back (literal, pattern[i]);
      }
      else if (c == '%')
        tokens.emplace_back (any_run, c);
      else if (c == '_')
        tokens.emplace_back (any_one, c);
      else
        tokens.emplace_back (literal, c);
    }

    // m[j]: the first j characters of s match the tokens so far.
    std::vector<char> m (s.size () + 1, 0), next (s.size () + 1);
    m[0] = 1;
    for (const auto& k: tokens)
    {
      std::fill (next.begin (), next.end (), 0);
      for (std::size_t j (0); j <= s.size (); ++j)
      {
        switch (k.first)
        {
        case any_run:
          next[j] = m[j] || (j != 0 && next[j - 1]);
          break;
        case any_one:
          next[j] = j != 0 && m[j - 1];
          break;
        case literal:
          next[j] = j != 0 && m[j - 1] && lower (s[j - 1]) == lower (k.second);
          break;
        }
      }
      m.swap (next);
    }
    return m[s.size ()] != 0;
  }

  // The table: id, i INTEGER, r REAL, s TEXT (hostile), w TEXT (ASCII, for
  // LIKE), b BLOB, f a boolean.
  constexpr std::size_t columns = 7;
  typedef std::vector<cell> row;

  const vesk::query_column<long long> c_id ("t", "id");
  const vesk::query_column<std::optional<long long>> c_i ("t", "i");
  const vesk::query_column<std::optional<double>> c_r ("t", "r");
  const vesk::query_column<std::optional<std::string>> c_s ("t", "s");
  const vesk::query_column<std::string> c_w ("t", "w");
  const vesk::query_column<std::optional<std::vector<unsigned char>>>
    c_b ("t", "b");
  const vesk::query_column<bool> c_f ("t", "f");

  const long long ints[] = {std::numeric_limits<long long>::min (),
                            std::numeric_limits<long long>::max (),
                            -1, 0, 1, 2, 5, 10};

  const double reals[] = {0.0,
                          -0.0,
                          1.5,
                          -2.25,
                          1e308,
                          std::numeric_limits<double>::infinity (),
                          -std::numeric_limits<double>::infinity (),
                          std::numeric_limits<double>::quiet_NaN (),
                          2.0,
                          0.1};

  const std::string texts[] = {"",
                               "'",
                               "''",
                               "'; DROP TABLE t; --",
                               "\"; DROP TABLE victim; --",
                               std::string ("a\0b", 3),
                               std::string ("\0", 1),
                               "\xff\xfe",
                               "\xc3\x28 invalid",
                               "Robert'); DROP TABLE t;--",
                               "?",
                               "?1 :a $b @c",
                               "\\",
                               "abc",
                               "ABC"};

  const char* const words[] = {"",    "a",    "A",     "ab",   "abc",
                               "ABC", "a%c",  "x_y",   "it's", "b!%",
                               "Bob", "; DROP TABLE t; --", "#_#"};

  const std::string blobs[] = {"", std::string ("\0", 1),
                               std::string ("\0\xff", 2), "\xff", "'",
                               "DROP TABLE t"};

  // Text from the input: a length, then that many bytes.
  std::string
  raw_bytes (reader& in)
  {
    std::string s;
    for (std::size_t k (in.next () % 12); k != 0; --k)
      s += static_cast<char> (in.next ());
    return s;
  }

  // The rows: every kind of hostile value, and NULL in every nullable
  // column.
  std::vector<row>
  table_rows ()
  {
    std::vector<row> r;
    auto add = [&r] (long long id, cell i, cell re, cell s, cell w, cell b,
                     cell fl)
    {
      r.push_back (row {int_cell (id), i, re, s, w, b, fl});
    };

    add (1, int_cell (0), real_cell (0.0), bytes_cell (texts[3]),
         bytes_cell ("abc"), bytes_cell (blobs[0]), int_cell (0));
    add (2, int_cell (ints[0]), real_cell (reals[5]), bytes_cell (texts[5]),
         bytes_cell ("ABC"), bytes_cell (blobs[2]), int_cell (1));
    add (3, null_cell (), null_cell (), null_cell (), null_cell (),
         null_cell (), null_cell ());
    add (4, int_cell (ints[1]), real_cell (-2.25), bytes_cell (texts[7]),
         bytes_cell ("it's"), bytes_cell (blobs[4]), int_cell (1));
    add (5, int_cell (5), real_cell (reals[6]), bytes_cell (""),
         bytes_cell (""), bytes_cell (blobs[1]), int_cell (0));
    add (6, int_cell (-1), real_cell (1.5), bytes_cell (texts[1]),
         bytes_cell ("x_y"), null_cell (), null_cell ());
    add (7, int_cell (10), real_cell (1e308), bytes_cell (texts[8]),
         bytes_cell ("b!%"), bytes_cell (blobs[5]), int_cell (1));
    add (8, int_cell (2), real_cell (0.1), bytes_cell (texts[6]),
         bytes_cell ("#_#"), bytes_cell (blobs[3]), int_cell (0));
    return r;
  }

  std::string
  hex (const std::string& s)
  {
    static const char digits[] = "0123456789abcdef";
    std::string r;
    for (char c: s)
    {
      unsigned char u (static_cast<unsigned char> (c));
      r += digits[u >> 4];
      r += digits[u & 15];
    }
    return r;
  }

  // A cell as an SQL literal of the column's kind (text: blob bytes cast to
  // text, so that NUL and invalid UTF-8 reach the table unchanged).
  std::string
  literal (const cell& c, bool text)
  {
    switch (c.kind)
    {
    case cell::null:
      return "NULL";
    case cell::integer:
      if (c.i == std::numeric_limits<long long>::min ())
        return "(-9223372036854775807 - 1)";
      return std::to_string (c.i);
    case cell::real:
    {
      if (std::isinf (c.r))
        return c.r > 0 ? "1e999" : "-1e999";
      char b[64];
      std::snprintf (b, sizeof (b), "%.17g", c.r);
      return std::string ("(") + b + ")";
    }
    default:
      return text ? "CAST(X'" + hex (c.s) + "' AS TEXT)"
                  : "X'" + hex (c.s) + "'";
    }
  }

  struct fixture
  {
    vesk::sqlite::database db {":memory:"};
    std::vector<row> rows {table_rows ()};

    fixture ()
    {
      vesk::transaction tr (db.begin ());
      db.execute ("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, "
                  "r REAL, s TEXT, w TEXT, b BLOB, f INTEGER)");
      db.execute ("CREATE TABLE victim (x INTEGER)");
      db.execute ("INSERT INTO victim VALUES (1)");
      for (const row& r: rows)
      {
        std::string v ("INSERT INTO t VALUES (");
        for (std::size_t k (0); k != columns; ++k)
          v += (k != 0 ? ", " : "") + literal (r[k], k == 3 || k == 4);
        db.execute (v + ")");
      }
      tr.commit ();
    }
  };

  fixture&
  the_fixture ()
  {
    static fixture x;
    return x;
  }

  // The variables of the reference parameters of one input: they outlive
  // its expressions, and a deque never moves them.
  template <class T>
  std::deque<T>&
  refs ()
  {
    static std::deque<T> d;
    return d;
  }

  template <class T>
  const T&
  keep (const T& v)
  {
    refs<T> ().push_back (v);
    return refs<T> ().back ();
  }

  void
  clear_refs ()
  {
    refs<long long> ().clear ();
    refs<std::optional<long long>> ().clear ();
    refs<std::optional<double>> ().clear ();
    refs<std::optional<std::string>> ().clear ();
    refs<std::string> ().clear ();
    refs<std::optional<std::vector<unsigned char>>> ().clear ();
    refs<bool> ().clear ();
  }

  // A typed column with its place in the rows and its value generator,
  // which gives the C++ value and the cell that SQLite sees for it.
  template <class T>
  struct typed
  {
    const vesk::query_column<T>& column;
    std::size_t index;
    std::pair<T, cell> (*make) (reader&);
  };

  std::pair<long long, cell>
  make_integer (reader& in)
  {
    std::uint8_t v (in.next ());
    long long x (v < 64 ? ints[v % 8] : static_cast<long long> (v % 12));
    return {x, int_cell (x)};
  }

  std::pair<std::optional<long long>, cell>
  make_optional_integer (reader& in)
  {
    std::uint8_t v (in.next ());
    if (v % 16 == 15)
      return {std::nullopt, null_cell ()};
    long long x (v < 64 ? ints[v % 8] : static_cast<long long> (v % 12));
    return {x, int_cell (x)};
  }

  std::pair<std::optional<double>, cell>
  make_real (reader& in)
  {
    std::uint8_t v (in.next ());
    if (v % 16 == 15)
      return {std::nullopt, null_cell ()};
    double x (reals[v % 10]);
    return {x, real_cell (x)};
  }

  std::pair<std::optional<std::string>, cell>
  make_text (reader& in)
  {
    std::uint8_t v (in.next ());
    if (v % 32 == 31)
      return {std::nullopt, null_cell ()};
    std::string x (v % 32 < 15 ? texts[v % 32] : raw_bytes (in));
    return {x, bytes_cell (x)};
  }

  std::pair<std::string, cell>
  make_word (reader& in)
  {
    std::string x (words[in.next () % 13]);
    return {x, bytes_cell (x)};
  }

  std::pair<std::optional<std::vector<unsigned char>>, cell>
  make_blob (reader& in)
  {
    std::uint8_t v (in.next ());
    if (v % 8 == 7)
      return {std::nullopt, null_cell ()};
    std::string x (v % 8 < 6 ? blobs[v % 8] : raw_bytes (in));
    return {std::vector<unsigned char> (x.begin (), x.end ()),
            bytes_cell (x)};
  }

  std::pair<bool, cell>
  make_bool (reader& in)
  {
    bool x (in.next () % 2 != 0);
    return {x, int_cell (x)};
  }

  template <class F>
  void
  with_column (std::uint8_t k, F&& f)
  {
    switch (k % columns)
    {
    case 0: f (typed<long long> {c_id, 0, &make_integer}); break;
    case 1:
      f (typed<std::optional<long long>> {c_i, 1, &make_optional_integer});
      break;
    case 2: f (typed<std::optional<double>> {c_r, 2, &make_real}); break;
    case 3: f (typed<std::optional<std::string>> {c_s, 3, &make_text}); break;
    case 4: f (typed<std::string> {c_w, 4, &make_word}); break;
    case 5:
      f (typed<std::optional<std::vector<unsigned char>>> {c_b, 5,
                                                           &make_blob});
      break;
    default: f (typed<bool> {c_f, 6, &make_bool}); break;
    }
  }

  // An expression and its value on every row; an empty expression is no
  // condition (every row). bare: a concatenation, whose text is not
  // parenthesised, so that nothing is appended to it.
  struct expr
  {
    query_base q;
    std::vector<tv> v;
    bool bare;
    std::size_t depth;
  };

  // Every text and blob value bound, for the check that none reaches the
  // text.
  std::vector<std::string> bound;

  template <class T>
  query_base
  comparison (const vesk::query_column<T>& c, unsigned op, const T& v,
              bool by_ref)
  {
    if (by_ref)
    {
      const T& r (keep (v));
      switch (op)
      {
      case 0: return c == vesk::ref (r);
      case 1: return c != vesk::ref (r);
      case 2: return c < std::cref (r);
      case 3: return c > std::cref (r);
      case 4: return c <= vesk::ref (r);
      default: return c >= vesk::ref (r);
      }
    }

    switch (op)
    {
    case 0: return c == v;
    case 1: return c != v;
    case 2: return c < v;
    case 3: return c > v;
    case 4: return c <= v;
    default: return c >= v;
    }
  }

  void
  note_bound (const cell& c)
  {
    if (c.kind == cell::bytes)
      bound.push_back (c.s);
  }

  // Builds the expressions of one input and its model.
  class builder
  {
  public:
    builder (reader& in, const std::vector<row>& rows): in_ (in), rows_ (rows)
    {
    }

    // Runs the program; the result is the conjunction of the (at most
    // four) expressions left on top.
    expr
    run ()
    {
      for (std::size_t steps (0); in_.more () && steps != 400; ++steps)
        step (in_.next ());

      expr r {query_base (), all (t), false, 0};
      std::size_t n (std::min<std::size_t> (stack_.size (), 4));
      for (std::size_t k (stack_.size () - n); k != stack_.size (); ++k)
        r = combine (r, stack_[k], true);
      return r;
    }

  private:
    // SQLite's parser stack (100 entries in 3.40) holds some 30 levels of
    // nested parentheses: 16 levels of operators, and 4 more for the
    // conjunction of the result, always prepare.
    static constexpr std::size_t max_depth = 16;
    static constexpr std::size_t max_parts = 3000;

    std::vector<tv>
    all (tv x) const
    {
      return std::vector<tv> (rows_.size (), x);
    }

    void
    push (query_base q, std::vector<tv> v, bool bare = false,
          std::size_t depth = 1)
    {
      stack_.push_back (expr {std::move (q), std::move (v), bare, depth});
    }

    expr
    pop ()
    {
      expr x (std::move (stack_.back ()));
      stack_.pop_back ();
      return x;
    }

    bool
    room (std::size_t operands) const
    {
      if (stack_.size () < operands)
        return false;
      for (std::size_t k (stack_.size () - operands); k != stack_.size (); ++k)
        if (stack_[k].depth >= max_depth ||
            stack_[k].q.clause ().size () > max_parts)
          return false;
      return true;
    }

    // x && y or x || y, with the library's simplification of empty and
    // constant true operands: an empty result is no condition.
    static expr
    combine (const expr& x, const expr& y, bool conjunction)
    {
      query_base q (conjunction ? x.q && y.q : x.q || y.q);

      // The operand that the operator returns a copy of, if any.
      const expr* copy (nullptr);
      if (conjunction)
      {
        if (x.q.const_true ())
          copy = y.q.const_true () ? &x : &y;
        else if (x.q.empty ())
          copy = &y;
        else if (y.q.const_true () || y.q.empty ())
          copy = &x;
      }
      else if (x.q.empty ())
        copy = &y;
      else if (y.q.empty ())
        copy = &x;

      if (copy != nullptr)
        return expr {std::move (q), copy->v, copy->bare, copy->depth};

      std::vector<tv> v (x.v.size ());
      for (std::size_t r (0); r != v.size (); ++r)
        v[r] = conjunction ? and_ (x.v[r], y.v[r]) : or_ (x.v[r], y.v[r]);
      return expr {std::move (q), std::move (v), false,
                   std::max (x.depth, y.depth) + 1};
    }

    template <class T>
    void
    compare_value (const typed<T>& c)
    {
      unsigned op (in_.next () % 6);
      bool by_ref (in_.next () % 2 != 0);
      std::pair<T, cell> v (c.make (in_));
      note_bound (v.second);

      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
        m[r] = compare (rows_[r][c.index], v.second, op);
      push (comparison (c.column, op, v.first, by_ref), std::move (m));
    }

    template <class T>
    void
    null_check (const typed<T>& c)
    {
      bool is (in_.next () % 2 != 0);
      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
        m[r] = (rows_[r][c.index].kind == cell::null) == is ? t : f;
      push (is ? c.column.is_null () : c.column.is_not_null (), std::move (m));
    }

    template <class T>
    void
    in_list (const typed<T>& c)
    {
      std::size_t count (in_.next () % 6);
      std::vector<T> values;
      std::vector<cell> cells;
      for (std::size_t k (0); k != count; ++k)
      {
        std::pair<T, cell> v (c.make (in_));
        note_bound (v.second);
        values.push_back (v.first);
        cells.push_back (v.second);
      }

      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
      {
        tv x (f);
        for (const cell& e: cells)
          x = or_ (x, compare (rows_[r][c.index], e, 0));
        m[r] = cells.empty () ? f : x;
      }

      query_base q;
      switch (count)
      {
      case 0: q = c.column.in (); break;
      case 1: q = c.column.in (values[0]); break;
      case 2: q = c.column.in (values[0], values[1]); break;
      default: q = c.column.in_range (values.begin (), values.end ()); break;
      }
      push (std::move (q), std::move (m));
    }

    template <class T>
    void
    between (const typed<T>& c)
    {
      std::pair<T, cell> low (c.make (in_)), high (c.make (in_));
      note_bound (low.second);
      note_bound (high.second);

      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
        m[r] = and_ (compare (rows_[r][c.index], low.second, 5),
                     compare (rows_[r][c.index], high.second, 4));
      push (c.column.between (low.first, high.first), std::move (m));
    }

    void
    like_pattern ()
    {
      static const char alphabet[] = "aAbB%_!#'; x";
      std::string pattern;
      for (std::size_t k (in_.next () % 7); k != 0; --k)
        pattern += alphabet[in_.next () % (sizeof (alphabet) - 1)];

      std::uint8_t e (in_.next () % 3);
      int escape (e == 0 ? -1 : (e == 1 ? '!' : '#'));
      bound.push_back (pattern);

      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
      {
        const cell& w (rows_[r][4]);
        m[r] = w.kind == cell::null ? n
                                    : (like (pattern, escape, w.s) ? t : f);
      }
      std::string e_text (1, static_cast<char> (escape));
      push (escape < 0 ? c_w.like (pattern) : c_w.like (pattern, e_text),
            std::move (m));
    }

    void
    native ()
    {
      switch (in_.next () % 9)
      {
      case 0: push (query_base ("1"), all (t)); return;
      case 1: push (query_base ("0"), all (f)); return;
      case 2: push (query_base ("NULL"), all (n)); return;
      case 3: push (query_base (true), all (t)); return;
      case 4: push (query_base (false), all (f)); return;
      case 5: push (query_base (" 1 "), all (t)); return;
      case 6: push (query_base (), all (t), false, 0); return;
      default:
        break;
      }

      bool null (in_.next () % 2 != 0);
      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
      {
        if (null)
          m[r] = rows_[r][1].kind == cell::null ? t : f;
        else
          m[r] = rows_[r][0].i > 3 ? t : f;
      }
      push (query_base (null ? "\"t\".\"i\" IS NULL" : "\"t\".\"id\" > 3"),
            std::move (m), true);
    }

    void
    column_pair ()
    {
      static const std::size_t pairs[][2] = {{0, 1}, {1, 0}, {3, 4}, {4, 3},
                                             {1, 1}, {2, 2}, {5, 5}};
      const std::size_t* p (pairs[in_.next () % 7]);
      unsigned op (in_.next () % 6);

      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
        m[r] = compare (rows_[r][p[0]], rows_[r][p[1]], op);

      query_base q;
      auto build = [&q, op] (const auto& x, const auto& y)
      {
        switch (op)
        {
        case 0: q = x == y; break;
        case 1: q = x != y; break;
        case 2: q = x < y; break;
        case 3: q = x > y; break;
        case 4: q = x <= y; break;
        default: q = x >= y; break;
        }
      };

      switch (p[0] * 8 + p[1])
      {
      case 1: build (c_id, c_i); break;
      case 8: build (c_i, c_id); break;
      case 28: build (c_s, c_w); break;
      case 35: build (c_w, c_s); break;
      case 9: build (c_i, c_i); break;
      case 18: build (c_r, c_r); break;
      default: build (c_b, c_b); break;
      }
      push (std::move (q), std::move (m));
    }

    void
    bool_column ()
    {
      std::vector<tv> m (rows_.size ());
      for (std::size_t r (0); r != rows_.size (); ++r)
        m[r] = compare (rows_[r][6], int_cell (1), 0);
      push (query_base (c_f), std::move (m));
    }

    // NOT written as native text in front of x: the text joins x with one
    // space unless one side has it.
    void
    prefix_not ()
    {
      static const char* const prefixes[] = {"NOT", "NOT ", " NOT", "NOT\t"};
      if (!room (1) || stack_.back ().q.empty ())
        return;

      expr x (pop ());
      query_base q (prefixes[in_.next () % 4]);
      q += x.q;
      for (tv& v: x.v)
        v = not_ (v);
      push (std::move (q), std::move (x.v), true, x.depth + 1);
    }

    // x IS NULL and the like written as native text behind x, which must
    // then be parenthesised (an operator, or a constant).
    void
    suffix_test ()
    {
      static const char* const suffixes[] = {"IS NULL", " IS NOT NULL",
                                             "IS TRUE", " IS FALSE"};
      if (!room (1) || stack_.back ().q.empty () || stack_.back ().bare)
        return;

      unsigned k (in_.next () % 4);
      expr x (pop ());
      x.q += suffixes[k];
      for (tv& v: x.v)
      {
        switch (k)
        {
        case 0: v = v == n ? t : f; break;
        case 1: v = v != n ? t : f; break;
        case 2: v = v == t ? t : f; break;
        default: v = v == f ? t : f; break;
        }
      }
      push (std::move (x.q), std::move (x.v), true, x.depth + 1);
    }

    // An empty or blank text joined to x: x unchanged.
    void
    blank_join ()
    {
      static const char* const blanks[] = {"", " ", "\t "};
      if (!room (1) || stack_.back ().q.empty ())
        return;

      std::uint8_t b (in_.next ());
      expr x (pop ());
      query_base blank (blanks[b % 3]);
      query_base q;
      if (b & 4)
      {
        q = blank;
        q += x.q;
      }
      else
      {
        q = x.q;
        q += blank;
      }
      push (std::move (q), std::move (x.v), true, x.depth + 1);
    }

    void
    step (std::uint8_t op)
    {
      switch (op % 16)
      {
      case 0:
      case 1:
        with_column (in_.next (), [this] (const auto& c) {compare_value (c);});
        return;
      case 2:
        with_column (in_.next (), [this] (const auto& c) {null_check (c);});
        return;
      case 3:
        with_column (in_.next (), [this] (const auto& c) {in_list (c);});
        return;
      case 4:
        with_column (in_.next (), [this] (const auto& c) {between (c);});
        return;
      case 5: like_pattern (); return;
      case 6: native (); return;
      case 7: column_pair (); return;
      case 8: bool_column (); return;
      case 9:
      case 10:
      case 11:
        if (room (2))
        {
          expr y (pop ()), x (pop ());
          stack_.push_back (combine (x, y, op % 16 != 11));
        }
        return;
      case 12:
        if (room (1))
        {
          expr x (pop ());
          query_base q (!x.q);
          for (tv& v: x.v)
            v = not_ (v);
          push (std::move (q), std::move (x.v), false, x.depth + 1);
        }
        return;
      case 13: prefix_not (); return;
      case 14: suffix_test (); return;
      default: blank_join (); return;
      }
    }

    reader& in_;
    const std::vector<row>& rows_;
    std::vector<expr> stack_;
  };

  // The characters of everything the target writes into a condition
  // itself: names, operators, markers, its native texts.
  bool
  own_character (char c)
  {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') ||
           std::strchr (" \t()\".=<>!,?_", c) != nullptr;
  }

  std::size_t
  markers (const std::string& sql)
  {
    std::ptrdiff_t n (std::count (sql.begin (), sql.end (), '?'));
    return static_cast<std::size_t> (n);
  }

  std::set<long long>
  select_ids (vesk::sqlite::database& db, const std::string& head,
              const query_base& q)
  {
    using vesk::sqlite::bind;

    vesk::transaction tr (db.begin ());
    long long v (0);
    bind rb[1] = {vesk::sqlite::bind_value (v)};
    vesk::sqlite::binding res (rb, 1);
    std::set<long long> r;
    {
      vesk::details::shared_ptr<vesk::sqlite::query_result> x (
        vesk::sqlite::execute_query (
          static_cast<vesk::sqlite::connection&> (tr.connection ()), head,
          q, res));
      while (x->next ())
        r.insert (v);
    }
    tr.commit ();
    return r;
  }

  void
  expression (reader& in)
  {
    fixture& fx (the_fixture ());
    bound.clear ();
    clear_refs ();

    expr e (builder (in, fx.rows).run ());

    std::string sql;
    std::vector<vesk::sqlite::query_parameter> params;
    vesk::sqlite::translate (e.q, sql, params);

    for (char c: sql)
      if (!own_character (c))
        vesk_fuzz::fail ("a character of a value in the text");

    for (const std::string& v: bound)
    {
      if (v.size () >= 4 &&
          !std::all_of (v.begin (), v.end (), own_character) &&
          sql.find (v) != std::string::npos)
        vesk_fuzz::fail ("a value in the text");
    }

    if (markers (sql) != params.size ())
      vesk_fuzz::fail ("markers and parameters differ in number");

    std::set<long long> expected;
    for (std::size_t r (0); r != fx.rows.size (); ++r)
      if (e.q.empty () || e.v[r] == t)
        expected.insert (fx.rows[r][0].i);

    if (select_ids (fx.db, "SELECT \"id\" FROM \"t\"", e.q) != expected)
      vesk_fuzz::fail ("the rows differ from the evaluation");

    query_base none;
    if (select_ids (fx.db, "SELECT \"id\" FROM \"t\"", none).size () !=
          fx.rows.size () ||
        select_ids (fx.db, "SELECT \"x\" FROM \"victim\"", none).size () != 1)
      vesk_fuzz::fail ("a table was changed");
  }

  const vesk::query_column<long long> raw_column ("t", "i");

  // A clause appended part by part, as code outside the library may.
  void
  raw (reader& in)
  {
    static const char* const natives[] = {"1", "NULL", "\"t\".\"i\"", ""};
    static long long value (3);

    query_base q;
    for (std::size_t k (0); in.more () && k != 200; ++k)
    {
      std::uint8_t kind (in.next () % 24), d (in.next ());
      std::size_t size (q.clause ().size ());
      std::size_t data;
      switch (d >> 6)
      {
      case 0: data = d & 7; break;                          // small
      case 1: data = size - 1 - (d & 3); break;             // just before
      case 2: data = (d & 1) ? SIZE_MAX : SIZE_MAX / 2 + d; // huge
        break;
      default: data = d & 63; break;
      }

      switch (kind)
      {
      case part::part_column:
        if (d & 1)
          q.append (&raw_column);
        else
          q.append (part::part_column, data);
        break;
      case part::part_value_param:
        if (d & 1)
          q.append_val<long long> (value, &raw_column);
        else
          q.append (part::part_value_param,
                    reinterpret_cast<std::size_t> (
                      new vesk::val_query_param<long long> (value)));
        break;
      case part::part_ref_param:
        q.append_ref (&value, (d & 1) ? &raw_column : nullptr);
        break;
      case part::part_native:
        if (d & 1)
          q.append (natives[d % 4]);
        else
          q.append (part::part_native, data);
        break;
      default:
        q.append (static_cast<part::kind_type> (kind), data);
        break;
      }
    }

    bool valid (true);
    try
    {
      vesk::query_structure s (q);
      const std::vector<part>& c (q.clause ());

      for (std::size_t e (0); e != s.size (); ++e)
      {
        std::size_t b (s.start (e));
        std::size_t ops (vesk::query_structure::operand_count (c[e]));
        if (b > e || (ops == 0) != (b == e))
          vesk_fuzz::fail ("a start out of place");

        std::size_t o (e);
        for (std::size_t k (0); k != ops; ++k)
          o = s.start (o - 1);
        if (o != b)
          vesk_fuzz::fail ("operands that do not cover the subexpression");

        if (vesk::query_structure::indexed (c[e].kind) &&
            (s.start (c[e].data) != b || s.start (e - 1) != c[e].data + 1))
          vesk_fuzz::fail ("an index that is not the left operand's end");
      }

      if (s.size () != 0 && s.start (s.size () - 1) != 0)
        vesk_fuzz::fail ("a clause of more than one expression accepted");
    }
    catch (const vesk::details::contract_violation&)
    {
      valid = false;
    }

    std::string sql;
    std::vector<vesk::sqlite::query_parameter> params;
    try
    {
      vesk::sqlite::translate (q, sql, params);
    }
    catch (const vesk::details::contract_violation&)
    {
      if (valid)
        vesk_fuzz::fail ("a valid clause rejected by the translation");
      if (!sql.empty () || !params.empty ())
        vesk_fuzz::fail ("a rejected clause partly translated");
      return;
    }

    if (!valid)
      vesk_fuzz::fail ("an invalid clause translated");

    if (markers (sql) != params.size ())
      vesk_fuzz::fail ("markers and parameters differ in number");
  }
}

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
  reader in (data, size);
  if (in.next () % 8 == 7)
    raw (in);
  else
    expression (in);
  return 0;
}
