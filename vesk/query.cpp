/*
 * Builds query conditions as a flat postfix vector of parts with a side vector of native texts,
 * and checks such a vector before it is rendered. A parameter part keeps the address of a counted
 * query_param in data, so copying, clearing and failing must leave exactly one reference per part.
 * The logical operators drop neutral operands and hand the rest to combine_, which appends the
 * right operand and then an operator part naming the left operand's last position. query_structure
 * replays the result with a stack of subexpression starts.
 */
#include <vesk/query.hpp>

#include <cstdint>
#include <utility>

#include <vesk/details/assert.hpp>

namespace vesk
{
  typedef query_base::clause_part part;

  namespace
  {
    inline query_param*
    param_of (const part& p)
    {
      return reinterpret_cast<query_param*> (p.data);
    }

    inline bool
    is_param (part::kind_type k)
    {
      return k == part::part_value_param || k == part::part_ref_param;
    }

    // Gives up one part's reference. The delete goes through the virtual destructor, so a
    // val_query_param destroys its copied value too.
    inline void
    release (query_param* p)
    {
      if (p->_dec_ref ())
        delete p;
    }
  }

  query_param::
  ~query_param ()
  {
  }

  query_base::
  query_base (bool v)
  {
    append (v ? part::part_true : part::part_false, 0);
  }

  query_base::
  query_base (const char* native)
  {
    append (native);
  }

  query_base::
  query_base (const std::string& native)
  {
    append (native);
  }

  query_base::
  query_base (const native_column_info* c)
  {
    append (c);
  }

  query_base::
  query_base (const query_column<bool>& c)
  {
    const native_column_info* n (&c);
    // Room for all three parts comes before the allocation: the push_backs then cannot throw while
    // p has no owner.
    reserve_ (3);
    query_param* p (new val_query_param<bool> (true));
    clause_.push_back (part {part::part_column, 0, n});
    clause_.push_back (
      part {part::part_value_param, reinterpret_cast<std::size_t> (p), n});
    clause_.push_back (part {part::part_equal, 0, nullptr});
  }

  query_base::
  query_base (const query_base& x)
  {
    append (x);
  }

  query_base::
  query_base (query_base&& x) noexcept
      : clause_ (std::move (x.clause_)), strings_ (std::move (x.strings_))
  {
    // A moved-from vector is empty in practice but not by guarantee; the
    // parts now belong to this object, so x must not release them.
    x.clause_.clear ();
    x.strings_.clear ();
  }

  query_base& query_base::
  operator= (const query_base& x)
  {
    if (&x != this)
    {
      // append undoes its own work on failure, so a copy that throws leaves this object empty, not
      // half filled.
      clear ();
      append (x);
    }

    return *this;
  }

  query_base& query_base::
  operator= (query_base&& x) noexcept
  {
    if (&x != this)
    {
      clear ();
      clause_.swap (x.clause_);
      strings_.swap (x.strings_);
    }

    return *this;
  }

  void query_base::
  reserve_ (std::size_t n)
  {
    std::size_t need (clause_.size () + n);
    std::size_t cap (clause_.capacity ());

    // With size and capacity 8, one more part reserves 16 and twenty more reserve 28. Reserving
    // just the need each time could reallocate on every append.
    if (need > cap)
      clause_.reserve (need > 2 * cap ? need : 2 * cap);
  }

  void query_base::
  append (const query_base& x)
  {
    if (&x == this)
    {
      // Parts and strings are read while the same vectors grow: work from
      // a copy, which shares the parameters anyway.
      query_base t (x);
      append (t);
      return;
    }

    std::size_t n (clause_.size ());
    std::size_t s (strings_.size ());

    // Both reservations come first: from here on only the copies of the
    // texts can throw. x holds one text per native part (unless parts were
    // added by kind and data), so the texts normally fit without growing.
    reserve_ (x.clause_.size ());

    std::size_t texts (x.strings_.size ());
    std::size_t cap (strings_.capacity ());
    if (s + texts > cap)
      strings_.reserve (s + texts > 2 * cap ? s + texts : 2 * cap);

    // The parts are plain data: copy them in one go, then adjust each copy.
    clause_.insert (clause_.end (), x.clause_.begin (), x.clause_.end ());

    // Declared outside the try block so that the handler knows how many copied parts already hold
    // a reference.
    std::size_t i (n);
    try
    {
      for (std::size_t e (clause_.size ()); i != e; ++i)
      {
        part& c (clause_[i]);

        switch (c.kind)
        {
        case part::part_value_param:
        case part::part_ref_param:
          param_of (c)->_inc_ref ();
          break;
        case part::part_native:
          // The text moves behind the own ones: with two own texts, x's text 0 becomes text 2.
          strings_.push_back (x.strings_[c.data]);
          c.data = strings_.size () - 1;
          break;
        case part::part_concat:
        case part::part_and:
        case part::part_or:
        case part::part_equal:
        case part::part_ext_16:
        case part::part_ext_17:
        case part::part_ext_18:
        case part::part_ext_19:
        case part::part_ext_20:
          // Three parts appended behind three own ones: an equal with index 0 gets index 3, where
          // its column now stands.
          c.data += n;
          break;
        // The data of part_in and part_like counts operands and is no position, so shifting it
        // would break the clause.
        default:
          break;
        }
      }
    }
    catch (...)
    {
      // Back to the state before the call: the parts in front of the one
      // that failed hold the references taken so far.
      for (std::size_t j (n); j != i; ++j)
        if (is_param (clause_[j].kind))
          release (param_of (clause_[j]));

      // Shrinking releases nothing, as parts are plain data; the loop above must therefore run
      // first.
      clause_.resize (n);
      strings_.resize (s);
      throw;
    }
  }

  void query_base::
  append (const std::string& native)
  {
    // Reserving first means that a failure cannot leave a text behind without its part.
    reserve_ (1);
    strings_.push_back (native);
    clause_.push_back (part {part::part_native, strings_.size () - 1, nullptr});
  }

  void query_base::
  append (const char* native)
  {
    VESK_ASSERT (native != nullptr);
    reserve_ (1);
    strings_.emplace_back (native);
    clause_.push_back (part {part::part_native, strings_.size () - 1, nullptr});
  }

  void query_base::
  append (const native_column_info* c)
  {
    clause_.push_back (part {part::part_column, 0, c});
  }

  void query_base::
  append (part::kind_type k, std::size_t data)
  {
    clause_.push_back (part {k, data, nullptr});
  }

  void query_base::
  append_ref (const void* ref, const native_column_info* c)
  {
    reserve_ (1);
    query_param* p (new query_param (ref));
    clause_.push_back (
      part {part::part_ref_param, reinterpret_cast<std::size_t> (p), c});
  }

  void query_base::
  append_val_ (query_param* p, const native_column_info* c)
  {
    // A caller that has not reserved can see push_back throw. p is adopted even then, so its
    // reference must be released here.
    try
    {
      clause_.push_back (
        part {part::part_value_param, reinterpret_cast<std::size_t> (p), c});
    }
    catch (...)
    {
      release (p);
      throw;
    }
  }

  void query_base::
  clear ()
  {
    for (const part& p: clause_)
      if (is_param (p.kind))
        release (param_of (p));

    clause_.clear ();
    strings_.clear ();
  }

  query_base& query_base::
  operator+= (const query_base& x)
  {
    if (!x.empty ())
    {
      // Taken before append, which changes the size, and x's size as well when x is this object.
      // The reservation includes the part_concat, so adding it cannot fail once x is in.
      std::size_t n (clause_.size ());
      reserve_ (x.clause_.size () + 1);
      append (x);

      if (n != 0)
        append (part::part_concat, n - 1);
    }

    return *this;
  }

  query_base& query_base::
  operator+= (const std::string& native)
  {
    if (!native.empty ())
    {
      std::size_t n (clause_.size ());
      reserve_ (2);
      append (native);

      if (n != 0)
        append (part::part_concat, n - 1);
    }

    return *this;
  }

  query_base& query_base::
  operator+= (const char* native)
  {
    VESK_ASSERT (native != nullptr);
    // Going through std::string lets the overload above skip an empty text.
    return *this += std::string (native);
  }

  query_base query_base::
  combine_ (const query_base& x, const query_base& y, part::kind_type k)
  {
    query_base r;
    r.clause_.reserve (x.clause_.size () + y.clause_.size () + 1);
    r.append (x);
    r.append (y);
    // Both operands must be non-empty, which the operators ensure; an empty x would make the index
    // wrap. With three parts in x and one in y, the operator lands at position 4 with index 2.
    r.append (k, x.clause_.size () - 1);
    return r;
  }

  query_base query_base::
  combine_ (query_base&& x, const query_base& y, part::kind_type k)
  {
    std::size_t n (x.clause_.size ());
    x.reserve_ (y.clause_.size () + 1);
    x.append (y);
    x.append (k, n - 1);
    // The move hands x's storage to the result instead of copying the parts.
    return std::move (x);
  }

  // Must name the same kinds as the switch in append that shifts data; otherwise a copied clause
  // would fail the check or keep stale indexes.
  bool query_structure::
  indexed (part::kind_type k)
  {
    switch (k)
    {
    case part::part_concat:
    case part::part_and:
    case part::part_or:
    case part::part_equal:
    case part::part_ext_16:
    case part::part_ext_17:
    case part::part_ext_18:
    case part::part_ext_19:
    case part::part_ext_20:
      return true;
    default:
      return false;
    }
  }

  std::size_t query_structure::
  operand_count (const part& p)
  {
    if (indexed (p.kind))
      return 2;

    switch (p.kind)
    {
    case part::part_not:
    case query_kind::part_is_null:
    case query_kind::part_is_not_null:
      return 1;
    case query_kind::part_in:
      // Saturates because SIZE_MAX + 1 would wrap to 0 and make the part look like a leaf. A list
      // of three values gives 4: the column and the values.
      return p.data != SIZE_MAX ? p.data + 1 : SIZE_MAX;
    case query_kind::part_like:
      return p.data <= 1 ? p.data + 2 : SIZE_MAX;
    case query_kind::part_between:
      return 3;
    default:
      return 0;
    }
  }

  query_structure::
  query_structure (const query_base& q)
  {
    const std::vector<part>& clause (q.clause ());
    const std::size_t strings (q.strings ().size ());

    starts_.reserve (clause.size ());

    // The starts of the subexpressions not yet taken as operands, in
    // clause order: side by side, together they cover the parts before i.
    std::vector<std::size_t> open;

    // For column, parameter, >= (index 0), native, and (index 2), open goes [0], [0 1], [0], [0
    // 3], [0], and starts_ becomes 0, 1, 0, 3, 0.
    for (std::size_t i (0); i != clause.size (); ++i)
    {
      const part& p (clause[i]);
      VESK_ASSERT (p.kind <= part::part_ext_20);

      switch (p.kind)
      {
      case part::part_column:
      case part::part_value_param:
      case part::part_ref_param:
        VESK_ASSERT (p.native_info != nullptr);
        break;
      case part::part_native:
        VESK_ASSERT (p.data < strings);
        break;
      case query_kind::part_like:
        VESK_ASSERT (p.data <= 1);
        break;
      default:
        break;
      }

      std::size_t operands (operand_count (p));
      // Must hold before open.back () is read and before the subtraction below, which would
      // otherwise wrap.
      VESK_ASSERT (operands <= open.size ());

      if (indexed (p.kind))
      {
        VESK_ASSERT (p.data < i);
        // open.back () is where the right operand starts, so the left one has to end just before
        // it. The check above keeps the + 1 from wrapping.
        VESK_ASSERT (p.data + 1 == open.back ());
      }

      std::size_t s (i);
      if (operands != 0)
      {
        // The operator's subexpression begins where its leftmost operand does; its operands leave
        // the stack and the whole replaces them.
        s = open[open.size () - operands];
        open.resize (open.size () - operands);
      }

      open.push_back (s);
      starts_.push_back (s);
    }

    // Two native parts without an operator would leave [0 1] here: two expressions, not one.
    if (!clause.empty ())
      VESK_ASSERT (open.size () == 1);
  }

  query_base
  operator&& (const query_base& x, const query_base& y)
  {
    // TRUE is neutral for AND and is dropped, so TRUE && c yields just c's parts. With an empty y
    // the result is empty.
    if (x.const_true ())
      return y.const_true () ? x : y;

    if (x.empty ())
      return y;

    if (y.const_true () || y.empty ())
      return x;

    return query_base::combine_ (x, y, part::part_and);
  }

  query_base
  operator&& (query_base&& x, const query_base& y)
  {
    if (x.const_true ())
      return y.const_true () ? std::move (x) : query_base (y);

    if (x.empty ())
      return y;

    if (y.const_true () || y.empty ())
      return std::move (x);

    return query_base::combine_ (std::move (x), y, part::part_and);
  }

  query_base
  operator|| (const query_base& x, const query_base& y)
  {
    // Only emptiness is tested: TRUE is not neutral for OR, so TRUE || c keeps both operands and
    // the operator.
    if (x.empty ())
      return y;

    if (y.empty ())
      return x;

    return query_base::combine_ (x, y, part::part_or);
  }

  query_base
  operator|| (query_base&& x, const query_base& y)
  {
    if (x.empty ())
      return y;

    if (y.empty ())
      return std::move (x);

    return query_base::combine_ (std::move (x), y, part::part_or);
  }

  query_base
  operator! (const query_base& x)
  {
    // A part_not needs an operand before it, so negating no condition gives no condition.
    if (x.empty ())
      return query_base ();

    query_base r;
    r.clause_.reserve (x.clause_.size () + 1);
    r.append (x);
    r.append (part::part_not, 0);
    return r;
  }
}
