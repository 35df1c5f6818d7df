#include <vesk/statement.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#include <vesk/details/assert.hpp>

#if defined(__GNUC__) && defined(__SSE2__)
#  include <emmintrin.h>
#  define VESK_WIDE_SEARCH 1
#endif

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
#ifdef VESK_WIDE_SEARCH
      // Where the platform compares sixteen characters at once, and flags
      // each exactly, sixteen at a time first.
      for (; end - p >= 16; p += 16)
        if (unsigned f = flags.wide (
              _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p))))
          return p + __builtin_ctz (f);
#endif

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

#ifdef VESK_WIDE_SEARCH
      unsigned
      wide (__m128i x) const
      {
        const __m128i c (_mm_set1_epi8 (static_cast<char> (pc)));
        return static_cast<unsigned> (
          _mm_movemask_epi8 (_mm_cmpeq_epi8 (x, c)));
      }
#endif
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

#ifdef VESK_WIDE_SEARCH
      unsigned
      wide (__m128i x) const
      {
        const __m128i m (
          _mm_or_si128 (
            _mm_or_si128 (
              _mm_cmpeq_epi8 (x, _mm_set1_epi8 (static_cast<char> (plf))),
              _mm_cmpeq_epi8 (x, _mm_set1_epi8 (static_cast<char> (pm)))),
            _mm_cmpeq_epi8 (x, _mm_set1_epi8 (static_cast<char> (pm2)))));
        return static_cast<unsigned> (_mm_movemask_epi8 (m));
      }
#endif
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

    // Flags exactly the bytes of w equal to c (pc: eight copies of c).
    inline std::uint64_t
    equal_bytes (std::uint64_t w, std::uint64_t pc)
    {
      const std::uint64_t low7 (ones * 0x7f);
      const std::uint64_t x (w ^ pc);
      return ~(((x & low7) + low7) | x) & (ones << 7);
    }

    // Where the scan for a JOIN keyword stops: at a J, which may begin the
    // keyword, or at a character that is neither a capital letter nor a
    // space. Every byte is flagged exactly.
    struct join_stop_matcher
    {
      std::uint64_t
      operator() (std::uint64_t w) const
      {
        const std::uint64_t high (ones << 7);
        const std::uint64_t y (w & ~high);
        const std::uint64_t from_a ((y + ones * (0x80 - 'A')) & high);
        const std::uint64_t past_z ((y + ones * (0x80 - 'Z' - 1)) & high);
        const std::uint64_t capital (from_a & ~past_z & ~w);
        const std::uint64_t space (equal_bytes (w, ones * ' '));
        return (~(capital | space) & high) | equal_bytes (w, ones * 'J');
      }

#ifdef VESK_WIDE_SEARCH
      unsigned
      wide (__m128i x) const
      {
        const __m128i d (_mm_sub_epi8 (x, _mm_set1_epi8 ('A')));
        const __m128i capital (
          _mm_cmpeq_epi8 (_mm_min_epu8 (d, _mm_set1_epi8 ('Z' - 'A')), d));
        const __m128i space (_mm_cmpeq_epi8 (x, _mm_set1_epi8 (' ')));
        const __m128i j (_mm_cmpeq_epi8 (x, _mm_set1_epi8 ('J')));
        const __m128i go_on (_mm_andnot_si128 (j, _mm_or_si128 (capital,
                                                                space)));
        return static_cast<unsigned> (_mm_movemask_epi8 (go_on)) ^ 0xffffu;
      }
#endif
    };

    inline bool
    join_stop (char c)
    {
      return c == 'J' || (c != ' ' && (c < 'A' || c > 'Z'));
    }

    // When the line starting at b is a JOIN line, the position of its
    // "JOIN " keyword, which is the first one in the line; otherwise null.
    // Only capital letters and spaces may come before the keyword. The
    // characters from base to end are readable.
    VESK_LINE_INLINE const char*
    join_keyword (const char* b, const char* end, const char* base)
    {
      if (end - b <= 5)
        return 0;

      const join_stop_matcher m = {};
      for (const char* q (b);;)
      {
        const char* s (find_match (q, end, base, m));
        if (s == 0)
        {
          while (q != end && !join_stop (*q))
            ++q;
          s = q;
        }

        if (s == end || *s != 'J')
          return 0;

        if (end - s > 5 && equal (s + 1, "OIN ", 4))
          return s;

        q = s + 1;
      }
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

    // ------------------------------------------------------------------
    // INSERT

    // Where the parts of an INSERT statement lie in its text.
    struct insert_layout
    {
      const char* head_end;
      item_list<paren_items> columns;  // read when there is a column list
      const char* output;              // the OUTPUT line, or null
      const char* output_end;
      item_list<paren_values> values;  // read when there is a value list
      bool value_list;
      const char* trailer;
    };

    // Reads the head line, the column list, the OUTPUT line and either the
    // value list, whose items take the entries, or DEFAULT VALUES; the
    // trailer is what follows.
    void
    scan_insert_layout (insert_layout& l,
                        const char* text,
                        const char* end,
                        entry_cursor entries,
                        char param_marker,
                        char param_marker2)
    {
      const char* p (find_line_feed (text, end, text));
      VESK_ASSERT (p != 0);
      l.head_end = p++;

      // The column list, when the second line opens one.
      bool column_list (false);
      if (p != end && *p == '(')
      {
        const paren_items column_reader = {text, end, '\0', '\0'};
        column_list = true;
        p = l.columns.read (column_reader, p + 1, no_entries);
      }

      l.output = 0;
      l.output_end = 0;
      if (end - p > 7 && traits::compare (p, "OUTPUT ", 7) == 0)
      {
        l.output = p;
        p = find_line_feed (p, end, text);
        VESK_ASSERT (p != 0);
        l.output_end = p++;
      }

      l.value_list = false;
      char short_rest[14] = {};
      if (end - p > 7 && traits::compare (p, "VALUES\n", 7) == 0)
      {
        p += 7;
        VESK_ASSERT (*p == '(');
        VESK_ASSERT (column_list);
        const paren_values value_reader = {text, end, param_marker,
                                           param_marker2};
        l.value_list = true;
        p = l.values.read (value_reader, p + 1, entries);
      }
      else
      {
        // A rest shorter than the keyword cannot match; it is compared
        // padded with NULs so that the check never reads past the text.
        if (end - p < 14)
          p = static_cast<const char*> (std::memcpy (short_rest, p, end - p));

        VESK_ASSERT (traits::compare (p, "DEFAULT VALUES", 14) == 0);

        p += 14;
        if (p != end && *p == '\n')
          ++p;
      }

      l.trailer = p;
    }

    // The DEFAULT VALUES form is taken when no value would stay.
    inline bool
    takes_default_values (const insert_layout& l)
    {
      return !l.value_list || !l.values.any_stays ();
    }

    // The head line, the OUTPUT line, DEFAULT VALUES and the trailer, in a
    // result of exactly their length.
    void
    put_default_values_form (std::string& result,
                             const char* text,
                             const char* end,
                             const insert_layout& l)
    {
      std::size_t n ((l.head_end - text) + 15);
      if (l.output != 0)
        n += 1 + (l.output_end - l.output);
      if (l.trailer != end)
        n += 1 + (end - l.trailer);

      writer w (result, n);
      w.put (text, l.head_end);
      if (l.output != 0)
      {
        w.put (' ');
        w.put (l.output, l.output_end);
      }
      w.put (" DEFAULT VALUES", 15);
      w.put_trailer (l.trailer, end);
    }

    // The head line, the columns whose values stay, the OUTPUT line, the
    // values that stay and the trailer.
    void
    put_values_form (std::string& result,
                     const char* text,
                     const char* end,
                     const insert_layout& l)
    {
      writer w (result, end - text);
      w.put (text, l.head_end);
      w.put (" (", 2);

      // Columns and values are paired item by item; should the lists differ
      // in length, the pairing stops with the shorter one.
      {
        bool first (true);
        item_list<paren_items>::walk k (l.columns);
        item_list<paren_values>::walk v (l.values);
        do
        {
          if (v.item ().stays)
            w.put_item (k.item (), first);
        } while (k.next () && v.next ());
      }

      w.put (')');

      if (l.output != 0)
      {
        w.put (' ');
        w.put (l.output, l.output_end);
      }

      w.put (" VALUES (", 9);
      put_staying_items (w, l.values);
      w.put (')');
      w.put_trailer (l.trailer, end);
    }

    // ------------------------------------------------------------------
    // SELECT

    // What the entries alone decide.
    enum select_presence
    {
      none_present,
      all_present_entries,
      some_present
    };

    // Stops once some entry is known present and some absent.
    select_presence
    select_entries (const void* const* bind,
                    std::size_t bind_size,
                    std::size_t bind_stride)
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

      return every_absent    ? none_present
             : every_present ? all_present_entries
                             : some_present;
    }

    // Where the parts of a SELECT statement lie in its text. The JOIN
    // block is [joins, joins_end), its last line feed excluded. The first
    // lines' starts and keywords are kept for the JOIN pass, which visits
    // the lines backwards; it finds those of longer blocks again.
    struct select_layout
    {
      static const std::size_t kept_lines = 16;

      const char* head_end;
      item_list<comma_items> select_list;
      const char* from;
      const char* from_end;
      const char* joins;
      const char* joins_end;
      std::size_t lines;
      const char* line_starts[kept_lines];
      const char* keywords[kept_lines];
      const char* trailer;

      bool
      has_joins () const
      {
        return joins_end != joins;
      }
    };

    // Reads the head line, the select list, the FROM line and the JOIN
    // block; the trailer is what follows.
    void
    scan_select_layout (select_layout& l, const char* text, const char* end)
    {
      const char* p (find_line_feed (text, end, text));
      VESK_ASSERT (p != 0);
      l.head_end = p++;

      const comma_items select_reader = {text, end, '\0', '\0'};
      p = l.select_list.read (select_reader, p, no_entries);

      // See the DEFAULT VALUES check of scan_insert_layout.
      char short_rest[5] = {};
      if (end - p < 5)
        p = static_cast<const char*> (std::memcpy (short_rest, p, end - p));

      VESK_ASSERT (traits::compare (p, "FROM ", 5) == 0);

      l.from = p;
      l.from_end = line_end (p, end, text);

      l.lines = 0;
      l.joins = after_line (l.from_end, end);
      l.joins_end = l.joins;
      for (p = l.joins;; p = after_line (l.joins_end, end))
      {
        const char* k (join_keyword (p, end, text));
        if (k == 0)
          break;

        if (l.lines < select_layout::kept_lines)
        {
          l.line_starts[l.lines] = p;
          l.keywords[l.lines] = k;
        }
        ++l.lines;

        l.joins_end = line_end (k, end, text);
      }

      l.trailer = p;
    }

    // Where the JOIN pass finds its slots in the assembled result: the
    // placeholder starts at placeholder; the last line's slot ends one
    // before slot_end.
    struct join_slots
    {
      std::size_t placeholder;
      std::size_t slot_end;
    };

    // The head line, the columns whose entries are present, the FROM line,
    // a placeholder of spaces for the JOIN block and the trailer. Each JOIN
    // line gets a slot of its length, after one separator space.
    join_slots
    assemble_select (std::string& result,
                     const char* text,
                     const char* end,
                     const select_layout& l,
                     entry_cursor entries)
    {
      join_slots r;
      writer w (result, end - text);
      w.put (text, l.head_end);
      w.put (' ');

      bool first (true);
      item_list<comma_items>::walk i (l.select_list);
      do
      {
        if (entries.take ())
          w.put_item (i.item (), first);
      } while (i.next ());

      w.put (' ');
      w.put (l.from, l.from_end);

      r.placeholder = w.size ();
      if (l.has_joins ())
        w.put_spaces (static_cast<std::size_t> (l.joins_end - l.joins) + 1);

      r.slot_end = w.size () + 1;
      w.put_trailer (l.trailer, end);
      return r;
    }

    // The name by which the JOIN line ending at le, whose keyword is at
    // keyword, is referred to: its alias or, without one, its table.
    struct join_alias
    {
      const char* begin;
      std::size_t size;
    };

    join_alias
    alias_of_join (const char* keyword,
                   const char* le,
                   const char* text,
                   const char* end,
                   char quote_open,
                   char quote_close,
                   bool alias_with_as)
    {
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

      join_alias r = {alias_begin, alias_size};
      return r;
    }

    // Judges the JOIN lines from the last one on, each against what the
    // result holds at that moment: the kept select list, the FROM line, the
    // later lines that stayed and the trailer. A line that stays is copied
    // into its slot; one that goes is erased with its separator.
    void
    drop_unused_joins (std::string& result,
                       const char* text,
                       const char* end,
                       const select_layout& l,
                       join_slots slots,
                       char quote_open,
                       char quote_close,
                       bool alias_with_as)
    {
      std::size_t lines (l.lines);
      for (const char* le (l.joins_end);;)
      {
        --lines;

        const char* b;
        const char* keyword;
        if (lines < select_layout::kept_lines)
        {
          b = l.line_starts[lines];
          keyword = l.keywords[lines];
        }
        else
        {
          for (b = le; b[-1] != '\n'; --b)
            ;

          // The line passed the JOIN test, so it has a keyword.
          keyword = join_keyword (b, end, text);
        }

        std::size_t n (le - b);
        std::size_t slot (slots.slot_end - n - 1);
        slots.slot_end = slot;

        const join_alias a (alias_of_join (keyword, le, text, end,
                                           quote_open, quote_close,
                                           alias_with_as));

        // The slots up to this line's are still spaces.
        if (alias_used (result, a.begin, a.size, quote_open, quote_close,
                        slots.placeholder, slot + n))
          traits::copy (&result[slot], b, n);
        else
          result.erase (slot - 1, n + 1);

        if (lines == 0)
          break;

        le = b - 1;
      }
    }

    // ------------------------------------------------------------------
    // UPDATE

    // Whether the second line, at p, is the SET line.
    inline bool
    set_line (const char* p, const char* end)
    {
      return end - p > 4 && traits::compare (p, "SET\n", 4) == 0;
    }

    // The head line, the assignments that stay and the trailer.
    void
    put_update (std::string& result,
                const char* text,
                const char* end,
                const char* head_end,
                const item_list<comma_values>& set_list,
                const char* trailer)
    {
      writer w (result, end - text);
      w.put (text, head_end);
      w.put (" SET ", 5);
      put_staying_items (w, set_list);
      w.put_trailer (trailer, end);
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

    insert_layout l;
    scan_insert_layout (l, text, end,
                        entry_cursor (bind, bind_size, bind_stride),
                        param_marker, param_marker2);

    if (takes_default_values (l))
      put_default_values_form (result, text, end, l);
    else
      put_values_form (result, text, end, l);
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
    const select_presence presence (
      select_entries (bind, bind_size, bind_stride));

    // Nothing to select, which an empty result tells the caller.
    if (presence == none_present)
    {
      result.clear ();
      return;
    }

    if (presence == all_present_entries && !optimize_joins)
    {
      flatten_statement (text, result);
      return;
    }

    const char* end (text + std::strlen (text));

    select_layout l;
    scan_select_layout (l, text, end);

    if (presence == all_present_entries && !l.has_joins ())
    {
      flatten_statement (text, result);
      return;
    }

    const join_slots slots (assemble_select (
      result, text, end, l, entry_cursor (bind, bind_size, bind_stride)));

    if (l.has_joins ())
      drop_unused_joins (result, text, end, l, slots, quote_open, quote_close,
                         alias_with_as);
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
    if (!set_line (p, end))
    {
      result.clear ();
      return;
    }

    const comma_values set_reader = {text, end, param_marker, param_marker2};
    item_list<comma_values> set_list;
    const char* trailer (set_list.read (
      set_reader, p + 4, entry_cursor (bind, bind_size, bind_stride)));

    if (!set_list.any_stays ())
    {
      result.clear ();
      return;
    }

    put_update (result, text, end, head_end, set_list, trailer);
  }
}

#undef VESK_LINE_INLINE
#undef VESK_WIDE_SEARCH
