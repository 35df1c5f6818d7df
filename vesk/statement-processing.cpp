#include <vesk/statement.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#include <vesk/details/assert.hpp>

// The processors read generated text laid out one element per line. They
// check that layout at a few points only, with contract assertions. Every
// scan is bounded by the end of the text, every entry taken by the caller's
// entry count and every write by the result's size, so that text breaking
// the layout elsewhere yields some output, or a failed assertion, but never
// a read or a write outside the text, the entries or the result.

namespace vesk
{
  namespace
  {
    typedef std::char_traits<char> traits;

    // What runs once per line (the searches, the list readers) is inlined
    // whatever its size: a call per line costs more than the search.
#if defined(__GNUC__)
#  define VESK_LINE_INLINE __attribute__ ((always_inline)) inline
#else
#  define VESK_LINE_INLINE inline
#endif

    // Searches go eight characters at a time: a word of eight characters
    // xor-ed with eight copies of the one sought is zero in each byte that
    // matched. zero_bytes flags such bytes; its lowest flag is exact, flags
    // above that one may be false, so only the lowest is ever used.
    const std::uint64_t ones (0x0101010101010101ull);

    inline std::uint64_t
    zero_bytes (std::uint64_t w)
    {
      return (w - ones) & ~w & (ones << 7);
    }

    inline std::uint64_t
    load (const char* p)
    {
      std::uint64_t w;
      std::memcpy (&w, p, 8);
      return w;
    }

    // The position of the lowest flagged byte, when the platform tells it
    // cheaply (then flagged_exactly); otherwise 0, and the caller's
    // character loop finds it.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const bool flagged_exactly (true);
#else
    const bool flagged_exactly (false);
#endif

    inline std::size_t
    first_flagged (std::uint64_t flags)
    {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return static_cast<std::size_t> (__builtin_ctzll (flags) >> 3);
#else
      (void) flags;
      return 0;
#endif
    }

    // Finishes a search over [p, end) that is shorter than eight
    // characters: when the eight characters before end are readable (from
    // base on), one load of them. Its flags for the characters before p
    // must all be clear: those may lie before the start of the search and
    // then might hold a match, whose flag would be the lowest and could
    // make those above it false; with them clear, the lowest flag from p on
    // is exact. Returns where the search ends, or null when it must go on
    // character by character.
    template <typename matcher>
    inline const char*
    finish_by_word (const char* p,
                    const char* end,
                    const char* base,
                    const matcher& flags)
    {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      if (end - base >= 8)
      {
        const std::uint64_t f (flags (load (end - 8)));
        const std::size_t before (8 - static_cast<std::size_t> (end - p));
        const std::uint64_t low ((static_cast<std::uint64_t> (1)
                                  << (8 * before)) - 1);

        if ((f & low) == 0)
          return f != 0 ? end - 8 + first_flagged (f) : end;
      }
#else
      (void) p;
      (void) end;
      (void) base;
      (void) flags;
#endif
      return 0;
    }

    // Searches [p, end) for the first character that matches flags, eight
    // characters at a time; the characters from base to end are readable.
    // Returns the match, or end when there is none; or null, with p moved
    // to where the caller's character loop is to finish the search.
    template <typename matcher>
    inline const char*
    find_match (const char*& p,
                const char* end,
                const char* base,
                const matcher& flags)
    {
      for (; end - p >= 8; p += 8)
        if (std::uint64_t f = flags (load (p)))
        {
          p += first_flagged (f);
          return flagged_exactly ? p : 0;
        }

      return p != end ? finish_by_word (p, end, base, flags) : end;
    }

    struct char_matcher
    {
      std::uint64_t pc;

      std::uint64_t
      operator() (std::uint64_t w) const
      {
        return zero_bytes (w ^ pc);
      }
    };

    // The first c at or after p, or end when there is none; the characters
    // from base to end are readable. The lines and names searched are
    // short, too short for a library call per search to pay.
    VESK_LINE_INLINE const char*
    find_char (const char* p, const char* end, char c, const char* base)
    {
      const char_matcher m = {ones * static_cast<unsigned char> (c)};
      if (const char* r = find_match (p, end, base, m))
        return r;

      while (p != end && *p != c)
        ++p;
      return p;
    }

    // Where the line holding p ends: its line feed, or the end of the text.
    inline const char*
    line_end (const char* p, const char* end, const char* base)
    {
      return find_char (p, end, '\n', base);
    }

    // The first line feed at or after p, or null when there is none.
    inline const char*
    find_line_feed (const char* p, const char* end, const char* base)
    {
      const char* lf (line_end (p, end, base));
      return lf != end ? lf : 0;
    }

    struct marker_matcher
    {
      std::uint64_t plf;
      std::uint64_t pm;
      std::uint64_t pm2;

      std::uint64_t
      operator() (std::uint64_t w) const
      {
        return zero_bytes (w ^ plf) | zero_bytes (w ^ pm) |
               zero_bytes (w ^ pm2);
      }
    };

    // The first marker in the line holding p, or the line's end when it has
    // none. A NUL second marker never matches: the text holds no NUL.
    VESK_LINE_INLINE const char*
    first_marker (const char* p,
                  const char* end,
                  char marker,
                  char marker2,
                  const char* base)
    {
      const marker_matcher m = {ones * '\n',
                                ones * static_cast<unsigned char> (marker),
                                ones * static_cast<unsigned char> (marker2)};
      if (const char* r = find_match (p, end, base, m))
        return r;

      while (p != end && *p != '\n' && *p != marker && *p != marker2)
        ++p;
      return p;
    }

    // Where the text goes on after a line that ends at le.
    inline const char*
    after_line (const char* le, const char* end)
    {
      return le != end ? le + 1 : end;
    }

    // Whether entry i is present. The pointer is copied out rather than
    // dereferenced in place so that any stride, even one that leaves it
    // unaligned, reads just the pointer's own bytes.
    inline bool
    present (const void* const* bind, std::size_t stride, std::size_t i)
    {
      const void* data;
      std::memcpy (&data,
                   reinterpret_cast<const char*> (bind) + i * stride,
                   sizeof (data));
      return data != 0;
    }

    inline bool
    all_present (const void* const* bind, std::size_t size, std::size_t stride)
    {
      for (std::size_t i (0); i != size; ++i)
        if (!present (bind, stride, i))
          return false;

      return true;
    }

    // Hands out the entries in order. A text with more parameter items than
    // the caller has entries is refused here rather than read past the
    // caller's array.
    struct entry_cursor
    {
      entry_cursor (const void* const* b, std::size_t size, std::size_t stride)
          : bind (b), bind_size (size), bind_stride (stride), taken (0)
      {
      }

      // Takes the next entry; true when it is present.
      bool
      take ()
      {
        VESK_ASSERT (taken < bind_size);
        return present (bind, bind_stride, taken++);
      }

      const void* const* bind;
      std::size_t bind_size;
      std::size_t bind_stride;
      std::size_t taken;
    };

    // For lists whose items take no entries.
    const entry_cursor no_entries (0, 0, 0);

    // One item of a list: its text [begin, end) without delimiter, where the
    // text goes on after it (the next item, or what follows the list),
    // whether another item follows and, for lists of values, whether the
    // item holds a parameter marker and whether it stays in the output. next
    // never passes the end of the text, and is past begin unless begin is
    // the end of the text, where no item follows; walks over a list
    // therefore always end.
    struct list_item
    {
      const char* begin;
      const char* end;
      const char* next;
      bool more;
      bool parameter;
      bool stays;
    };

    // Reads the items of one kind of list.
    //
    // Comma list: an item is its whole line, less a trailing comma that
    // announces the next item. Parenthesised list: an item is its line less
    // the last character, the delimiter; a comma there announces the next
    // item, and an empty line, which has no delimiter, ends the list.
    //
    // For lists of values the marker test runs in the same pass as the
    // search for the line's end, and looks at the item only, never at its
    // delimiter.
    template <bool parenthesised, bool values>
    struct item_reader
    {
      const char* base; // the text
      const char* end;
      char marker;
      char marker2;

      VESK_LINE_INLINE list_item
      operator() (const char* s) const
      {
        list_item i;
        i.begin = s;

        const char* m (values ? first_marker (s, end, marker, marker2, base)
                              : s);
        const char* le (line_end (m, end, base));

        if (parenthesised)
        {
          i.end = le != s ? le - 1 : le;
          i.more = le != s && *i.end == ',';
        }
        else
        {
          i.more = le != s && le[-1] == ',';
          i.end = i.more ? le - 1 : le;
        }

        i.next = after_line (le, end);
        i.parameter = values && m < i.end;
        return i;
      }
    };

    typedef item_reader<false, false> comma_items;
    typedef item_reader<false, true> comma_values;
    typedef item_reader<true, false> paren_items;
    typedef item_reader<true, true> paren_values;

    // The items of one list, read once. Walks over the list replay its
    // first items from here rather than read their lines again; the items
    // of a longer list past those are read again.
    //
    // An item of a list of values stays in the output when it holds no
    // parameter, or when the entry its parameter takes is present. Reading
    // such a list takes the entries, in item order, from a cursor that
    // starts at the first one; a walk past the kept items takes them again
    // from where the cursor stood after those.
    template <typename reader>
    class item_list
    {
    public:
      static const std::size_t kept = 32;

      item_list (): reader_ (), rest_ (0, 0, 0), any_stays_ (false)
      {
      }

      // Reads the list whose first item begins at first; returns what
      // follows the list. Walks are for lists that were read.
      const char*
      read (const reader& r, const char* first, entry_cursor c)
      {
        reader_ = r;

        std::size_t n (0);
        bool any (false);
        for (list_item i (r (first));; i = r (i.next))
        {
          i.stays = !i.parameter || c.take ();
          any = any || i.stays;

          if (n < kept)
          {
            items_[n++] = i;
            if (n == kept)
              rest_ = c;
          }

          if (!i.more)
          {
            any_stays_ = any;
            return i.next;
          }
        }
      }

      // Whether at least one item stays.
      bool
      any_stays () const
      {
        return any_stays_;
      }

      class walk
      {
      public:
        explicit walk (const item_list& l)
            : l_ (l), k_ (0), i_ (&l.items_[0]), rest_ (l.rest_)
        {
        }

        const list_item&
        item () const
        {
          return *i_;
        }

        // Steps to the next item; false after the last one.
        VESK_LINE_INLINE bool
        next ()
        {
          if (!i_->more)
            return false;

          if (++k_ < kept)
            i_ = &l_.items_[k_];
          else
          {
            read_ = l_.reader_ (i_->next);
            read_.stays = !read_.parameter || rest_.take ();
            i_ = &read_;
          }
          return true;
        }

      private:
        const item_list& l_;
        std::size_t k_;
        const list_item* i_;
        list_item read_;
        entry_cursor rest_;
      };

    private:
      reader reader_;
      entry_cursor rest_;
      bool any_stays_;
      list_item items_[kept];
    };

    // Assembles the output in result, sized once up front: one allocation
    // at most, and none when result already has the room. The size is an
    // upper bound for text that follows the layout; text that breaks it may
    // need more, which then grows the string rather than overrun it.
    class writer
    {
    public:
      writer (std::string& s, std::size_t size): s_ (s), pos_ (0)
      {
        s_.clear ();
        s_.resize (size);
      }

      // Cuts result to what was written.
      ~writer ()
      {
        s_.resize (pos_);
      }

      writer (const writer&) = delete;
      writer& operator= (const writer&) = delete;

      void
      put (const char* b, std::size_t n)
      {
        if (s_.size () - pos_ < n)
          s_.resize (pos_ + n > 2 * s_.size () ? pos_ + n : 2 * s_.size ());

        copy (&s_[pos_], b, n);
        pos_ += n;
      }

      void
      put (const char* b, const char* e)
      {
        put (b, static_cast<std::size_t> (e - b));
      }

      void
      put (char c)
      {
        if (s_.size () == pos_)
          s_.resize (2 * pos_ + 1);

        s_[pos_++] = c;
      }

      void
      put_spaces (std::size_t n)
      {
        if (s_.size () - pos_ < n)
          s_.resize (pos_ + n > 2 * s_.size () ? pos_ + n : 2 * s_.size ());

        traits::assign (&s_[pos_], n, ' ');
        pos_ += n;
      }

      std::size_t
      size () const
      {
        return pos_;
      }

      // Appends an item of a list, after the separator unless it is the
      // first one.
      void
      put_item (const list_item& i, bool& first)
      {
        if (!first)
          put (", ", 2);
        first = false;
        put (i.begin, i.end);
      }

      // The trailer keeps its own line feeds.
      void
      put_trailer (const char* b, const char* e)
      {
        if (b != e)
        {
          put (' ');
          put (b, e);
        }
      }

    private:
      // Most pieces are a few characters long: two loads and two stores
      // that may overlap copy them without a call.
      static void
      copy (char* d, const char* b, std::size_t n)
      {
        if (n >= 8 && n <= 16)
        {
          std::uint64_t x, y;
          std::memcpy (&x, b, 8);
          std::memcpy (&y, b + n - 8, 8);
          std::memcpy (d, &x, 8);
          std::memcpy (d + n - 8, &y, 8);
        }
        else if (n >= 4 && n < 8)
        {
          std::uint32_t x, y;
          std::memcpy (&x, b, 4);
          std::memcpy (&y, b + n - 4, 4);
          std::memcpy (d, &x, 4);
          std::memcpy (d + n - 4, &y, 4);
        }
        else if (n < 4)
        {
          if (n != 0)
          {
            char x (b[0]), y (b[n / 2]), z (b[n - 1]);
            d[0] = x;
            d[n / 2] = y;
            d[n - 1] = z;
          }
        }
        else
          traits::copy (d, b, n);
      }

      std::string& s_;
      std::size_t pos_;
    };

    // Appends the items that stay, separated by commas.
    template <typename reader>
    void
    put_staying_items (writer& w, const item_list<reader>& l)
    {
      bool first (true);
      typename item_list<reader>::walk i (l);
      do
      {
        if (i.item ().stays)
          w.put_item (i.item (), first);
      } while (i.next ());
    }

    // The one-line form of any text: a copy with each line feed turned into
    // a space, of the same length.
    void
    flatten_statement (const char* text, std::string& result)
    {
      std::size_t n (std::strlen (text));
      result.assign (text, n);

      char* b (&result[0]);
      char* e (b + n);
      while (char* lf = static_cast<char*> (std::memchr (b, '\n', e - b)))
      {
        *lf = ' ';
        b = lf + 1;
      }
    }

    // Whether the n characters at a are those at b; for the few characters
    // of keywords and aliases, inline.
    inline bool
    equal (const char* a, const char* b, std::size_t n)
    {
      for (; n != 0; --n)
        if (*a++ != *b++)
          return false;
      return true;
    }

    // When the line starting at b is a JOIN line, the position of its
    // "JOIN " keyword, which is the first one in the line; otherwise null.
    // Only capital letters and spaces may come before the keyword.
    const char*
    join_keyword (const char* b, const char* end)
    {
      if (end - b <= 5)
        return 0;

      for (const char* q (b); q != end; ++q)
      {
        if (*q == 'J' && end - q > 5 && equal (q + 1, "OIN ", 4))
          return q;

        char c (*q);
        if (c != ' ' && (c < 'A' || c > 'Z'))
          return 0;
      }

      return 0;
    }

    // Whether the alias [a, a + n) qualifies a column somewhere in r: it is
    // followed by a full stop and a quoted name that does not go on with
    // another full stop, and it is neither itself a qualified name nor the
    // schema of a table after FROM or JOIN.
    //
    // [gap_begin, gap_end) holds only spaces, and an alias holds none (it
    // ends at the first space), so no occurrence starts there: the search
    // skips it.
    bool
    alias_used (const std::string& r,
                const char* a,
                std::size_t n,
                char quote_open,
                char quote_close,
                std::size_t gap_begin,
                std::size_t gap_end)
    {
      const char* s (r.data ());
      std::size_t size (r.size ());

      // Candidates are found by the alias's second character, which is
      // rarer than the opening quote that all aliases share.
      const std::size_t k (n > 1 ? 1 : 0);
      const char* last (s + size);

      for (std::size_t from (0); size - from >= n;)
      {
        const char* limit (from < gap_begin ? s + gap_begin : last);
        const char* q (find_char (s + from + k, limit, a[k], s));
        if (q == limit)
        {
          if (limit == last)
            return false;

          from = gap_end;
          continue;
        }

        std::size_t p (q - s - k);
        if (size - p < n)
          return false;

        if (!equal (s + p, a, n))
        {
          from = p + 1;
          continue;
        }

        std::size_t e (p + n);

        if ((p == 0 || s[p - 1] != '.') &&
            e + 3 < size &&
            s[e] == '.' && s[e + 1] == quote_open &&
            !(p > 5 && (equal (s + p - 5, "FROM ", 5) ||
                        equal (s + p - 5, "JOIN ", 5))))
        {
          const char* c (find_char (s + e + 2, last, quote_close, s));
          if (c != last && (c == last - 1 || c[1] != '.'))
            return true;
        }

        // Not a use: the search goes on after this occurrence.
        from = e;
      }

      return false;
    }
  }

  void statement::
  process_insert (std::string& result,
                  const char* text,
                  const void* const* bind,
                  std::size_t bind_size,
                  std::size_t bind_stride,
                  char param_marker,
                  char param_marker2)
  {
    VESK_ASSERT (bind_size != 0);

    if (bind_size == 0 || all_present (bind, bind_size, bind_stride))
    {
      flatten_statement (text, result);
      return;
    }

    const char* end (text + std::strlen (text));

    const char* p (find_line_feed (text, end, text));
    VESK_ASSERT (p != 0);
    const char* head_end (p++);

    paren_items column_reader = {text, end, '\0', '\0'};
    paren_values value_reader = {text, end, param_marker, param_marker2};

    // The column list, when the second line opens one.
    item_list<paren_items> columns;
    bool column_list (false);
    if (p != end && *p == '(')
    {
      column_list = true;
      p = columns.read (column_reader, p + 1, no_entries);
    }

    const char* output (0);
    const char* output_end (0);
    if (end - p > 7 && traits::compare (p, "OUTPUT ", 7) == 0)
    {
      output = p;
      p = find_line_feed (p, end, text);
      VESK_ASSERT (p != 0);
      output_end = p++;
    }

    item_list<paren_values> values;
    bool value_list (false);
    char short_rest[14] = {};
    if (end - p > 7 && traits::compare (p, "VALUES\n", 7) == 0)
    {
      p += 7;
      VESK_ASSERT (*p == '(');
      VESK_ASSERT (column_list);
      value_list = true;
      p = values.read (value_reader, p + 1,
                       entry_cursor (bind, bind_size, bind_stride));
    }
    else
    {
      // A rest shorter than the keyword cannot match; it is compared padded
      // with NULs so that the check never reads past the text.
      if (end - p < 14)
        p = static_cast<const char*> (std::memcpy (short_rest, p, end - p));

      VESK_ASSERT (traits::compare (p, "DEFAULT VALUES", 14) == 0);

      p += 14;
      if (p != end && *p == '\n')
        ++p;
    }

    const char* trailer (p);

    // The DEFAULT VALUES form is taken when no value would stay.
    if (!value_list || !values.any_stays ())
    {
      std::size_t n ((head_end - text) + 15);
      if (output != 0)
        n += 1 + (output_end - output);
      if (trailer != end)
        n += 1 + (end - trailer);

      writer w (result, n);
      w.put (text, head_end);
      if (output != 0)
      {
        w.put (' ');
        w.put (output, output_end);
      }
      w.put (" DEFAULT VALUES", 15);
      w.put_trailer (trailer, end);
      return;
    }

    writer w (result, end - text);
    w.put (text, head_end);
    w.put (" (", 2);

    // Columns and values are paired item by item; should the lists differ
    // in length, the pairing stops with the shorter one.
    {
      bool first (true);
      item_list<paren_items>::walk k (columns);
      item_list<paren_values>::walk v (values);
      do
      {
        if (v.item ().stays)
          w.put_item (k.item (), first);
      } while (k.next () && v.next ());
    }

    w.put (')');

    if (output != 0)
    {
      w.put (' ');
      w.put (output, output_end);
    }

    w.put (" VALUES (", 9);
    put_staying_items (w, values);
    w.put (')');
    w.put_trailer (trailer, end);
  }

  void statement::
  process_select (std::string& result,
                  const char* text,
                  const void* const* bind,
                  std::size_t bind_size,
                  std::size_t bind_stride,
                  char quote_open,
                  char quote_close,
                  bool optimize_joins,
                  bool alias_with_as)
  {
    bool every_present (true);
    bool every_absent (true);
    for (std::size_t i (0);
         i != bind_size && (every_present || every_absent);
         ++i)
    {
      if (present (bind, bind_stride, i))
        every_absent = false;
      else
        every_present = false;
    }

    // Nothing to select, which an empty result tells the caller.
    if (every_absent)
    {
      result.clear ();
      return;
    }

    if (every_present && !optimize_joins)
    {
      flatten_statement (text, result);
      return;
    }

    const char* end (text + std::strlen (text));

    const char* p (find_line_feed (text, end, text));
    VESK_ASSERT (p != 0);
    const char* head_end (p++);

    comma_items select_reader = {text, end, '\0', '\0'};
    item_list<comma_items> select_list;
    p = select_list.read (select_reader, p, no_entries);

    // See the DEFAULT VALUES check of process_insert.
    char short_rest[5] = {};
    if (end - p < 5)
      p = static_cast<const char*> (std::memcpy (short_rest, p, end - p));

    VESK_ASSERT (traits::compare (p, "FROM ", 5) == 0);

    const char* from (p);
    const char* from_end (line_end (p, end, text));

    // The JOIN block: [joins, joins_end), its last line feed excluded. The
    // first lines' starts and keywords are kept for the JOIN pass, which
    // visits the lines backwards; it finds those of longer blocks again.
    const std::size_t kept_lines (16);
    const char* line_starts[kept_lines];
    const char* keywords[kept_lines];
    std::size_t lines (0);

    const char* joins (after_line (from_end, end));
    const char* joins_end (joins);
    for (p = joins;; p = after_line (joins_end, end))
    {
      const char* k (join_keyword (p, end));
      if (k == 0)
        break;

      if (lines < kept_lines)
      {
        line_starts[lines] = p;
        keywords[lines] = k;
      }
      ++lines;

      joins_end = line_end (k, end, text);
    }

    const char* trailer (p);

    if (every_present && joins_end == joins)
    {
      flatten_statement (text, result);
      return;
    }

    // Each JOIN line gets a slot of its length, after one separator space.
    std::size_t placeholder;
    std::size_t slot_end;
    {
      writer w (result, end - text);
      w.put (text, head_end);
      w.put (' ');

      entry_cursor c (bind, bind_size, bind_stride);
      bool first (true);
      item_list<comma_items>::walk i (select_list);
      do
      {
        if (c.take ())
          w.put_item (i.item (), first);
      } while (i.next ());

      w.put (' ');
      w.put (from, from_end);

      placeholder = w.size ();
      if (joins_end != joins)
        w.put_spaces (static_cast<std::size_t> (joins_end - joins) + 1);

      slot_end = w.size () + 1;
      w.put_trailer (trailer, end);
    }

    if (joins_end == joins)
      return;

    // The lines are judged from the last one on, each against what the
    // result holds at that moment: the kept select list, the FROM line, the
    // later lines that stayed and the trailer. A line that stays is copied
    // into its slot; one that goes is erased with its separator.
    for (const char* le (joins_end);;)
    {
      --lines;

      const char* b;
      const char* keyword;
      if (lines < kept_lines)
      {
        b = line_starts[lines];
        keyword = keywords[lines];
      }
      else
      {
        for (b = le; b[-1] != '\n'; --b)
          ;

        // The line passed the JOIN test, so it has a keyword.
        keyword = join_keyword (b, end);
      }

      std::size_t n (le - b);
      std::size_t slot (slot_end - n - 1);
      slot_end = slot;

      const char* table (keyword + 5);
      const char* table_end (find_char (table, le, ' ', text));

      const char* alias_begin (table);
      const char* alias_end (table_end);

      const char* a (table_end != le ? table_end + 1 : le);
      if (!(a == le ||
            (end - a >= 4 && traits::compare (a, "ON ", 3) == 0)))
      {
        if (alias_with_as)
          a = le - a >= 3 ? a + 3 : le;

        alias_begin = a;
        alias_end = find_char (a, le, ' ', text);
      }

      std::size_t alias_size (alias_end - alias_begin);
      VESK_ASSERT (alias_size != 0);
      VESK_ASSERT (*alias_begin == quote_open &&
                   *(alias_begin + alias_size - 1) == quote_close);

      // The slots up to this line's are still spaces.
      if (alias_used (result, alias_begin, alias_size, quote_open, quote_close,
                      placeholder, slot + n))
        traits::copy (&result[slot], b, n);
      else
        result.erase (slot - 1, n + 1);

      if (lines == 0)
        break;

      le = b - 1;
    }
  }

  void statement::
  process_update (std::string& result,
                  const char* text,
                  const void* const* bind,
                  std::size_t bind_size,
                  std::size_t bind_stride,
                  char param_marker,
                  char param_marker2)
  {
    if (bind_size == 0 || all_present (bind, bind_size, bind_stride))
    {
      flatten_statement (text, result);
      return;
    }

    const char* end (text + std::strlen (text));

    const char* p (find_line_feed (text, end, text));
    VESK_ASSERT (p != 0);
    const char* head_end (p++);

    // Without the SET line there is nothing to update.
    if (!(end - p > 4 && traits::compare (p, "SET\n", 4) == 0))
    {
      result.clear ();
      return;
    }

    comma_values set_reader = {text, end, param_marker, param_marker2};
    item_list<comma_values> set_list;
    const char* trailer (set_list.read (
      set_reader, p + 4, entry_cursor (bind, bind_size, bind_stride)));

    if (!set_list.any_stays ())
    {
      result.clear ();
      return;
    }

    writer w (result, end - text);
    w.put (text, head_end);
    w.put (" SET ", 5);
    put_staying_items (w, set_list);
    w.put_trailer (trailer, end);
  }
}

#undef VESK_LINE_INLINE
