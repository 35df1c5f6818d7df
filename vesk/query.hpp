// Dynamic query expressions: database-independent query conditions built at
// run time from native SQL text, column references, bound parameters, the
// constants true and false, and the operators &&, ||, ! and +=.
//
//   constexpr vesk::query_column<long long> age ("person", "age");
//   vesk::query_base q (age >= 18LL && "\"person\".\"name\" IS NOT NULL");
//   for (const auto& p: q.clause ()) ... // what a backend reads
//
// The library only builds, combines, copies and destroys expressions; the
// backends turn them into SQL by walking clause () and strings (). The
// encoding below (postfix order, kind values, meaning of data) is the contract
// with the backends and the generated code, and its numbers are fixed.
//
// Columns are database-independent, so that one expression, built once, runs
// on every backend linked into the program. A column is described by a
// native_column_info: its table (or alias) and column names, unquoted, and
// the conversions of its C++ value type to and from a small canonical set
// (null, boolean, integer, real, text, blob, and the value types of
// <vesk/types.hpp> with instants: timestamp, date, time, uuid, decimal,
// json). Each backend quotes the names
// in its own dialect, writes each parameter as its own marker and binds the
// canonical value its own way; no value is ever pasted into the text. A
// typed query_column<T> is a native_column_info, constant-initialised, and
// the library takes the address of the column object as the
// native_column_info* of the parts that refer to it. The operator kinds that
// the encoding leaves open have one meaning for every backend (query_kind
// below).
#ifndef VESK_QUERY_HPP
#define VESK_QUERY_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ratio>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/types.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>

namespace vesk
{
  // One value in the canonical form that every backend binds: the C++ value
  // of a column reduced to null, a boolean, a 64-bit integer, a double, or a
  // run of bytes (UTF-8 text or a blob).
  struct column_value
  {
    enum kind_type: unsigned char
    {
      null_value,
      boolean, // int_value holds 0 or 1
      integer,
      real,
      text,    // data, size: UTF-8 bytes, no terminating zero needed
      blob,    // data, size: the bytes

      // The value types of <vesk/types.hpp> and instants, each of its own
      // kind so that a backend binds it as its database's type for it.
      timestamp, // int_value: microseconds since 1970-01-01 00:00 UTC
      date,      // int_value: days since 1970-01-01
      time,      // int_value: microseconds since midnight
      uuid,      // data, size: the 16 bytes
      decimal,   // data, size: the canonical text (vesk::decimal::str ())
      json       // data, size: the document's UTF-8 text
    };

    kind_type kind;
    long long int_value;
    double real_value;

    // text and blob: the bytes. Not owned: they belong to the C++ value that
    // was converted and stay valid while that value lives unchanged.
    const char* data;
    std::size_t size;
  };

  // Backend-neutral description of a column of a dynamic query.
  //
  // The names are unquoted: each backend quotes them in its own dialect.
  // table is the table name or the alias that the query's statement gives
  // it; null for an unqualified column. The two conversions turn the C++
  // value of a parameter compared with the column into its canonical form
  // and back; type is the canonical kind of the column's non-null values, so
  // that a backend that declares parameter types can do so before it sees a
  // value.
  //
  // An aggregate of constants: a column object is constant-initialised, and
  // the library stores and copies pointers to it without reading through
  // them. The column must outlive every expression that refers to it.
  struct native_column_info
  {
    const char* table;
    const char* column;
    column_value::kind_type type;

    // Fills out from the C++ value at cpp_value (of the column's value
    // type). Text and blob data point into that value.
    void (*to_value) (const void* cpp_value, column_value& out);

    // Assigns the canonical value in to the C++ value at cpp_value.
    void (*from_value) (const column_value& in, void* cpp_value);
  };

  // The canonical conversions of a C++ value type: bool, every integer
  // type, enumerations (through their underlying type), float and double,
  // std::string, std::vector<unsigned char>, vesk::text_enum (an
  // enumeration by its names), the instants
  // std::chrono::time_point<std::chrono::system_clock, D> (to whole
  // microseconds, rounded down; a count beyond D's range reads as
  // std::out_of_range), vesk::date, vesk::time_of_day, vesk::uuid,
  // vesk::decimal and vesk::json, and std::optional<V> of those (null when
  // empty).
  template <class T, class Enable = void>
  struct column_traits;

  template <class T>
  struct query_column;

  // A reference parameter: the query reads x whenever it runs. The column
  // comparisons also take std::ref (x) and std::cref (x) as reference
  // parameters (an unqualified ref (x) on a std::string finds std::ref by
  // argument-dependent lookup, and must not silently become a value).
  template <class T>
  struct ref_wrapper
  {
    const T& value;
  };

  template <class T>
  inline ref_wrapper<T>
  ref (const T& x) {return ref_wrapper<T> {x};}

  // A parameter of an expression: the address of its value. Reference
  // counted; every part of every expression that refers to the parameter
  // holds one reference, and the last release deletes it. The parameter does
  // not own the value. Counts change atomically, so expressions sharing a
  // parameter may live on different threads; value itself is never written.
  struct VESK_EXPORT query_param: details::shared_base
  {
    // Count 1, no release callback.
    explicit query_param (const void* v): value (v) {}

    // The copy is a new, unshared object pointing at the same value.
    query_param (const query_param&) = default;

    // Copies value only; the count and the callback stay as they were.
    query_param& operator= (const query_param&) = default;

    virtual ~query_param ();

    const void* value;
  };

  // A parameter that carries its own copy of the value: value points at
  // value_copy inside the same object, so sharing the parameter between
  // expressions never copies the value again.
  template <class T>
  struct VESK_EXPORT val_query_param: query_param
  {
    explicit val_query_param (const T& v): query_param (&value_copy),
                                           value_copy (v)
    {
    }

    // A copy points at its own value_copy, never at the source's.
    val_query_param (const val_query_param& p): query_param (&value_copy),
                                                value_copy (p.value_copy)
    {
    }

    val_query_param&
    operator= (const val_query_param& p)
    {
      value_copy = p.value_copy;
      return *this;
    }

    T value_copy;
  };

  class query_base;

  // x && y and x || y leave both operands as they were, so that each
  // builds a new expression: x's parts are copied. A condition built in a
  // loop as q = q && c therefore copies the whole of q at every step, which
  // is quadratic in the number of terms. The forms that take x as an
  // rvalue build their result in x's own storage, appending y and the
  // operator part, so that a loop written as
  //
  //   q = std::move (q) && c;   // or ||; q += c for part_concat
  //
  // costs amortised O(size of c) per step, linear overall, like append ().
  // A chain written in one expression (a && b && c ...) takes that path by
  // itself. The parts that result are the same in every form.
  VESK_EXPORT query_base
  operator&& (const query_base& x, const query_base& y);

  VESK_EXPORT query_base
  operator&& (query_base&& x, const query_base& y);

  VESK_EXPORT query_base
  operator|| (const query_base& x, const query_base& y);

  VESK_EXPORT query_base
  operator|| (query_base&& x, const query_base& y);

  VESK_EXPORT query_base
  operator! (const query_base& x);

  // A query condition in postfix order: the parts of the operands first,
  // then the operator part. Every operator part with two operands stores in
  // data the position, in clause (), of the last part of its left operand;
  // its right operand is the parts between that position and itself. A
  // part_not takes the one subexpression that ends just before it; a part of
  // kinds 0 to 5 is a whole subexpression by itself. No part stands for a
  // parenthesis.
  //
  // A value class owned by its holder. It owns one counted reference to the
  // query_param of every parameter part, but not the columns that parts point
  // to: those must outlive the expression. Not synchronised: one thread at a
  // time may use an object.
  //
  // An empty expression stands for no condition at all; the operators treat
  // it as the neutral operand.
  class VESK_EXPORT query_base
  {
  public:
    struct clause_part
    {
      // Kinds 10 to 14 and 16 to 20 carry no meaning here: the backend and
      // the code that creates them agree on it, and the names below only
      // record how append () treats their data. Kinds 10 to 14 keep data
      // unchanged; kinds 16 to 20 are operators with two operands whose data
      // is the index of their left operand's end. A backend gives them
      // meaningful names of its own, for example
      //   constexpr auto part_is_null = query_base::clause_part::part_ext_10;
      enum kind_type: std::uint32_t
      {
        part_column = 0,      // data 0; native_info: the column
        part_value_param = 1, // data: address of a query_param with its own
                              // copy of the value; native_info: its column
        part_ref_param = 2,   // data: address of a query_param pointing at
                              // the caller's variable; native_info: its column
        part_native = 3,      // data: position of the text in strings ()
        part_true = 4,        // data 0
        part_false = 5,       // data 0
        part_concat = 6,      // data: index
        part_and = 7,         // data: index
        part_or = 8,          // data: index
        part_not = 9,         // data 0
        part_ext_10 = 10,     // data copied unchanged
        part_ext_11 = 11,
        part_ext_12 = 12,
        part_ext_13 = 13,
        part_ext_14 = 14,
        part_equal = 15,      // data: index
        part_ext_16 = 16,     // data: index
        part_ext_17 = 17,
        part_ext_18 = 18,
        part_ext_19 = 19,
        part_ext_20 = 20
      };

      kind_type kind;
      std::size_t data;

      // The column of a part_column, or the column a parameter belongs to;
      // null for every other kind.
      const native_column_info* native_info;
    };

    // Empty: no part, no string.
    query_base () {}

    // One part_true or part_false part.
    query_base (bool v);

    // One part_native part; the text is copied. An empty text still yields
    // the part. A null pointer is a contract violation, as in the other
    // functions taking a const char* text.
    query_base (const char* native);
    query_base (const std::string& native);

    // One part_column part for c.
    query_base (const native_column_info* c);

    // The boolean column as a condition: part_column for c, part_value_param
    // holding a new val_query_param<bool> with the value true (c as its
    // column), then part_equal with index 0. Takes the column object's
    // address as its native_column_info*; a class derived from
    // query_column<bool> converts too.
    query_base (const query_column<bool>& c);

    // Starts empty, then append (x): parameters are shared, not copied.
    query_base (const query_base& x);

    // Takes x's parts and strings without touching any count; x is left
    // empty.
    query_base (query_base&& x) noexcept;

    // Unless x is this object: clear (), then append (x).
    query_base&
    operator= (const query_base& x);

    // Unless x is this object: clear (), then takes x's parts and strings;
    // x is left empty.
    query_base&
    operator= (query_base&& x) noexcept;

    ~query_base () {clear ();}

    // Appends x's parts behind the own ones, in order. A parameter part
    // shares x's parameter (one more reference); a part_native gets its own
    // copy of the text; the index of an operator with two operands is moved
    // by the own part count so that it names the same part. Other data is
    // copied unchanged. x may be this object.
    void
    append (const query_base& x);

    // Copies native to the end of strings () and adds a part_native part with
    // its position. An empty text is added too.
    void
    append (const std::string& native);

    // The same as for a std::string; makes append ("text") unambiguous.
    void
    append (const char* native);

    // Adds a part_column part for c.
    void
    append (const native_column_info* c);

    // Adds a part of kind k with data as given and no column. For kinds 1
    // and 2 the part adopts the reference that data (the address of a
    // query_param) carries; a part_native's data must be a valid position in
    // strings ().
    void
    append (clause_part::kind_type k, std::size_t data);

    // Adds a part_ref_param part for a new query_param whose value is ref,
    // with c as its column. Only the address is kept: whoever binds the
    // parameter reads the variable through it at that time, so the caller
    // keeps the variable alive as long as the query is used.
    void
    append_ref (const void* ref, const native_column_info* c);

    // Adds a part_value_param part for a new val_query_param<T> holding a
    // copy of v, with c as its column. For the code that builds conditions
    // on typed columns.
    template <class T>
    void
    append_val (const T& v, const native_column_info* c)
    {
      reserve_ (1);
      append_val_ (new val_query_param<T> (v), c);
    }

    // Adds a part_value_param part for p with c as its column, adopting the
    // reference that p carries. Does not throw once one more part fits (see
    // append_val); on failure the reference is released.
    void
    append_val_ (query_param* p, const native_column_info* c);

    // Releases the parameter of every part of kind 1 or 2 (deleting those
    // whose count reaches zero), then empties clause () and strings ().
    void
    clear ();

    // True when there is no part; strings () is not looked at.
    bool
    empty () const {return clause_.empty ();}

    // True when the only part is part_true.
    bool
    const_true () const
    {
      return clause_.size () == 1 &&
             clause_.front ().kind == clause_part::part_true;
    }

    // Nothing changes if x is empty. Otherwise appends x and, if this
    // expression was not empty, a part_concat whose index is the former last
    // part.
    query_base&
    operator+= (const query_base& x);

    // As above, for one native text; an empty text changes nothing.
    query_base&
    operator+= (const std::string& native);

    // The same as for a std::string; makes q += "text" unambiguous.
    query_base&
    operator+= (const char* native);

    const std::vector<clause_part>&
    clause () const {return clause_;}

    const std::vector<std::string>&
    strings () const {return strings_;}

  private:
    // Makes room for n more parts, growing the capacity geometrically so
    // that repeated appends stay linear.
    void
    reserve_ (std::size_t n);

    // The copy for operator&& and operator||: x, then y, then an operator
    // part of kind k naming x's last part; one allocation for the parts.
    static query_base
    combine_ (const query_base& x, const query_base& y,
              clause_part::kind_type k);

    // The same in x's storage: y, then the operator part; returns x.
    static query_base
    combine_ (query_base&& x, const query_base& y, clause_part::kind_type k);

    friend query_base
    operator&& (const query_base&, const query_base&);

    friend query_base
    operator&& (query_base&&, const query_base&);

    friend query_base
    operator|| (const query_base&, const query_base&);

    friend query_base
    operator|| (query_base&&, const query_base&);

    friend query_base
    operator! (const query_base&);

    std::vector<clause_part> clause_;
    std::vector<std::string> strings_;
  };

  // The meaning of the operator kinds that the core leaves open, shared by
  // the typed columns below and every backend's translation, so that one
  // expression means the same on every database system. The operands of
  // kinds 10 to 14 are the subexpressions that end directly before the
  // part, the last operand nearest to it:
  //
  //   part_is_null       (10)  one operand          x IS NULL
  //   part_is_not_null   (11)  one operand          x IS NOT NULL
  //   part_in            (12)  1 + data operands    x IN (a, b, ...); an
  //                                                 empty list is false
  //   part_like          (13)  2 + data operands    x LIKE p; data 1:
  //                                                 x LIKE p ESCAPE e
  //   part_between       (14)  three operands       x BETWEEN a AND b
  //   part_not_equal     (16)  two operands         x != y
  //   part_less          (17)                       x < y
  //   part_greater       (18)                       x > y
  //   part_less_equal    (19)                       x <= y
  //   part_greater_equal (20)                       x >= y
  namespace query_kind
  {
    using part = query_base::clause_part;

    constexpr part::kind_type part_is_null = part::part_ext_10;
    constexpr part::kind_type part_is_not_null = part::part_ext_11;
    constexpr part::kind_type part_in = part::part_ext_12;
    constexpr part::kind_type part_like = part::part_ext_13;
    constexpr part::kind_type part_between = part::part_ext_14;
    constexpr part::kind_type part_not_equal = part::part_ext_16;
    constexpr part::kind_type part_less = part::part_ext_17;
    constexpr part::kind_type part_greater = part::part_ext_18;
    constexpr part::kind_type part_less_equal = part::part_ext_19;
    constexpr part::kind_type part_greater_equal = part::part_ext_20;
  }

  // The checked structure of a clause: what a backend builds from an
  // expression before it reads any part of it for rendering, and what lets
  // it render without recursion. A clause built by hand with append (kind,
  // data) may break the encoding; building a query_structure rejects it
  // the way every contract break is rejected (VESK_ASSERT; in builds with
  // VESK_ASSERT_THROW, a details::contract_violation), and no clause, however
  // built, makes the check read outside clause () or strings ().
  //
  //   vesk::query_structure s (q);  // asserts unless q is well formed
  //   // a part_and p at e: left operand s.start (p.data) to p.data,
  //   // right operand p.data + 1 to e - 1, whole s.start (e) to e
  //
  // One pass over the parts with a stack of the starts of the
  // subexpressions still open, in time and memory linear in the number of
  // parts. The first part that breaks the encoding stops it, with the
  // checked expression as the message:
  //
  //   "p.kind <= part::part_ext_20"   a kind outside 0 to 20
  //   "p.native_info != nullptr"      a column or parameter part without a
  //                                   column
  //   "p.data < strings"              a part_native's position outside
  //                                   strings ()
  //   "p.data <= 1"                   a part_like whose data is not 0 or 1
  //   "operands <= open.size ()"      an operator without all its operands
  //                                   (operand_count) before it
  //   "p.data < i"                    a two-operand index not before its
  //                                   operator
  //   "p.data + 1 == open.back ()"    a two-operand index not at the end of
  //                                   the subexpression before the right
  //                                   operand
  //   "open.size () == 1"             a non-empty clause that is not exactly
  //                                   one expression
  //
  // Once built, for the clause it was built from (as long as that clause
  // is unchanged), it guarantees: every part e is the end of exactly one
  // subexpression, the parts start (e) to e; start (e) <= e, and start (e)
  // == e exactly for the kinds 0 to 5; the last part's subexpression starts
  // at 0. The operands of the operator at e are subexpressions laid side by
  // side before it: the last ends at e - 1, and each earlier one at
  // start (x) - 1 of the operand x after it, which is never below 0; for a
  // two-operand operator the left one ends at its data. Column and
  // parameter parts have a column, a part_native's data indexes strings ().
  // It cannot check what a parameter's data points at: a parameter part is
  // made by append_ref, append_val or code that holds a query_param.
  //
  // A value class; it refers to nothing of the expression it checked. Not
  // synchronised: one thread at a time may use an object.
  class VESK_EXPORT query_structure
  {
  public:
    // Checks q's clause as described above. An empty clause is valid and
    // gives an empty structure.
    explicit query_structure (const query_base& q);

    // The number of parts of the checked clause.
    std::size_t
    size () const {return starts_.size ();}

    // The position of the first part of the subexpression that ends at
    // part e (e < size ()).
    std::size_t
    start (std::size_t e) const {return starts_[e];}

    // The number of operands that part p takes: 0 for kinds 0 to 5, 1 for
    // part_not, part_is_null and part_is_not_null, 1 + data for part_in
    // (at most SIZE_MAX), 2 + data for part_like (data 0 or 1), 3 for
    // part_between, and 2 for the kinds with an index (6 to 8, 15 to 20).
    static std::size_t
    operand_count (const query_base::clause_part& p);

    // Whether the operator kind k takes two operands and records the end of
    // the left one in data: part_concat, part_and, part_or, part_equal and
    // kinds 16 to 20.
    static bool
    indexed (query_base::clause_part::kind_type k);

  private:
    std::vector<std::size_t> starts_;
  };

  namespace details
  {
    // The shared shape of the scalar conversions: V is read and written
    // through the canonical field F of kind K.
    template <class T, column_value::kind_type K>
    struct scalar_column_traits
    {
      static constexpr column_value::kind_type type = K;

      static void
      to_value (const void* v, column_value& out)
      {
        out.kind = K;
        if constexpr (K == column_value::real)
          out.real_value = static_cast<double> (*static_cast<const T*> (v));
        else
          out.int_value = static_cast<long long> (*static_cast<const T*> (v));
      }

      static void
      from_value (const column_value& in, void* v)
      {
        T& x (*static_cast<T*> (v));
        switch (in.kind)
        {
        case column_value::boolean:
        case column_value::integer:
          if constexpr (std::is_same_v<T, bool>)
            x = in.int_value != 0;
          else
            x = static_cast<T> (in.int_value);
          return;
        case column_value::real:
          if constexpr (std::is_same_v<T, bool>)
            x = in.real_value != 0;
          else
            x = static_cast<T> (in.real_value);
          return;
        default:
          x = T ();
          return;
        }
      }
    };

    // Text and blob: the bytes of a contiguous container of one-byte
    // elements.
    template <class T, column_value::kind_type K>
    struct bytes_column_traits
    {
      static constexpr column_value::kind_type type = K;

      static void
      to_value (const void* v, column_value& out)
      {
        const T& x (*static_cast<const T*> (v));
        out.kind = K;
        out.data = reinterpret_cast<const char*> (x.data ());
        out.size = x.size ();
      }

      static void
      from_value (const column_value& in, void* v)
      {
        using element = typename T::value_type;
        T& x (*static_cast<T*> (v));
        if (in.kind == column_value::text || in.kind == column_value::blob)
        {
          const element* b (reinterpret_cast<const element*> (in.data));
          x.assign (b, b + in.size);
        }
        else
          x.clear ();
      }
    };
  }

  template <>
  struct column_traits<bool>
      : details::scalar_column_traits<bool, column_value::boolean>
  {
  };

  template <class T>
  struct column_traits<T, std::enable_if_t<std::is_integral_v<T> &&
                                           !std::is_same_v<T, bool>>>
      : details::scalar_column_traits<T, column_value::integer>
  {
  };

  template <class T>
  struct column_traits<T, std::enable_if_t<std::is_floating_point_v<T>>>
      : details::scalar_column_traits<T, column_value::real>
  {
  };

  template <class T>
  struct column_traits<T, std::enable_if_t<
                            std::is_enum_v<T> &&
                            !details::has_value_mapping<T>::value>>
  {
    using underlying = std::underlying_type_t<T>;
    static constexpr column_value::kind_type type = column_value::integer;

    static void
    to_value (const void* v, column_value& out)
    {
      out.kind = column_value::integer;
      out.int_value = static_cast<long long> (
        static_cast<underlying> (*static_cast<const T*> (v)));
    }

    static void
    from_value (const column_value& in, void* v)
    {
      underlying u;
      column_traits<underlying>::from_value (in, &u);
      *static_cast<T*> (v) = static_cast<T> (u);
    }
  };

  template <>
  struct column_traits<std::string>
      : details::bytes_column_traits<std::string, column_value::text>
  {
  };

  template <>
  struct column_traits<std::vector<unsigned char>>
      : details::bytes_column_traits<std::vector<unsigned char>,
                                     column_value::blob>
  {
  };

  template <class D>
  struct column_traits<
    std::chrono::time_point<std::chrono::system_clock, D>>
  {
    typedef std::chrono::time_point<std::chrono::system_clock, D> instant;
    static constexpr column_value::kind_type type = column_value::timestamp;

    static void
    to_value (const void* v, column_value& out)
    {
      out.kind = column_value::timestamp;
      out.int_value = std::chrono::floor<std::chrono::microseconds> (
        static_cast<const instant*> (v)->time_since_epoch ()).count ();
    }

    // std::out_of_range for a count outside the range of the type.
    static void
    from_value (const column_value& in, void* v)
    {
      typedef std::chrono::microseconds us;
      if constexpr (std::ratio_less_equal_v<typename D::period,
                                            std::micro>)
        if (in.int_value < std::chrono::ceil<us> (D::min ()).count () ||
            in.int_value > std::chrono::floor<us> (D::max ()).count ())
          throw std::out_of_range ("instant outside its type's range");
      *static_cast<instant*> (v) =
        instant (std::chrono::floor<D> (us (in.int_value)));
    }
  };

  template <>
  struct column_traits<date>
  {
    static constexpr column_value::kind_type type = column_value::date;

    static void
    to_value (const void* v, column_value& out)
    {
      out.kind = column_value::date;
      out.int_value = static_cast<const date*> (v)->days ();
    }

    static void
    from_value (const column_value& in, void* v)
    {
      *static_cast<date*> (v) =
        date (static_cast<std::int32_t> (in.int_value));
    }
  };

  template <>
  struct column_traits<time_of_day>
  {
    static constexpr column_value::kind_type type = column_value::time;

    static void
    to_value (const void* v, column_value& out)
    {
      out.kind = column_value::time;
      out.int_value = static_cast<const time_of_day*> (v)->microseconds ();
    }

    static void
    from_value (const column_value& in, void* v)
    {
      *static_cast<time_of_day*> (v) = time_of_day (in.int_value);
    }
  };

  template <>
  struct column_traits<uuid>
  {
    static constexpr column_value::kind_type type = column_value::uuid;

    static void
    to_value (const void* v, column_value& out)
    {
      out.kind = column_value::uuid;
      out.data = reinterpret_cast<const char*> (
        static_cast<const uuid*> (v)->bytes ().data ());
      out.size = 16;
    }

    static void
    from_value (const column_value& in, void* v)
    {
      uuid::bytes_type b {};
      if (in.size == 16)
        for (std::size_t i (0); i != 16; ++i)
          b[i] = static_cast<unsigned char> (in.data[i]);
      *static_cast<uuid*> (v) = uuid (b);
    }
  };

  template <>
  struct column_traits<decimal>
  {
    static constexpr column_value::kind_type type = column_value::decimal;

    static void
    to_value (const void* v, column_value& out)
    {
      const std::string& s (static_cast<const decimal*> (v)->str ());
      out.kind = column_value::decimal;
      out.data = s.data ();
      out.size = s.size ();
    }

    static void
    from_value (const column_value& in, void* v)
    {
      *static_cast<decimal*> (v) = decimal (std::string_view (in.data,
                                                              in.size));
    }
  };

  template <>
  struct column_traits<json>
  {
    static constexpr column_value::kind_type type = column_value::json;

    static void
    to_value (const void* v, column_value& out)
    {
      const std::string& s (static_cast<const json*> (v)->text);
      out.kind = column_value::json;
      out.data = s.data ();
      out.size = s.size ();
    }

    static void
    from_value (const column_value& in, void* v)
    {
      static_cast<json*> (v)->text.assign (in.data, in.size);
    }
  };

  // An enumeration stored as its names (vesk::enum_names).
  template <class E>
  struct column_traits<text_enum<E>>
  {
    static constexpr column_value::kind_type type = column_value::text;

    static void
    to_value (const void* v, column_value& out)
    {
      const char* n (
        enum_as_text<E>::name (static_cast<const text_enum<E>*> (v)->value));
      out.kind = column_value::text;
      out.data = n;
      out.size = std::char_traits<char>::length (n);
    }

    static void
    from_value (const column_value& in, void* v)
    {
      static_cast<text_enum<E>*> (v)->value =
        enum_as_text<E>::value (std::string_view (in.data, in.size));
    }
  };

  // A type of the application (vesk::value_mapping): the conversions of
  // its stored type.
  template <class T>
  struct column_traits<
    T, std::enable_if_t<details::has_value_mapping<T>::value>>
  {
    typedef value_mapping<T> mapping;
    typedef typename mapping::stored_type stored;
    static constexpr column_value::kind_type type =
      column_traits<stored>::type;

    // The stored value that out's data points into lives in a slot of the
    // calling thread until its next conversion of a T: long enough for
    // every backend, which copies the bytes when it binds them.
    static void
    to_value (const void* v, column_value& out)
    {
      thread_local stored s;
      s = mapping::to_stored (*static_cast<const T*> (v));
      column_traits<stored>::to_value (&s, out);
    }

    static void
    from_value (const column_value& in, void* v)
    {
      stored s;
      column_traits<stored>::from_value (in, &s);
      *static_cast<T*> (v) = mapping::from_stored (s);
    }
  };

  template <class V>
  struct column_traits<std::optional<V>>
  {
    static constexpr column_value::kind_type type = column_traits<V>::type;

    static void
    to_value (const void* v, column_value& out)
    {
      const std::optional<V>& x (*static_cast<const std::optional<V>*> (v));
      if (x)
        column_traits<V>::to_value (&*x, out);
      else
        out.kind = column_value::null_value;
    }

    static void
    from_value (const column_value& in, void* v)
    {
      std::optional<V>& x (*static_cast<std::optional<V>*> (v));
      if (in.kind == column_value::null_value)
        x.reset ();
      else
        column_traits<V>::from_value (in, &x.emplace ());
    }
  };

  namespace details
  {
    // Whether a value of type X converts to T without loss: implicitly and
    // not by a narrowing conversion (0.5 to an integer, an int to an
    // unsigned, a long long to an int). A lossy conversion would compare
    // the column with another value than the one written.
    template <class T, class X, class = void>
    struct converts_without_loss: std::false_type
    {
    };

    template <class T, class X>
    struct converts_without_loss<
      T, X, std::void_t<decltype (T {std::declval<const X&> ()})>>
        : std::bool_constant<std::is_convertible_v<const X&, T>>
    {
    };
  }

  // A typed column of a dynamic query: T is the C++ type of the values
  // compared with it. Constant-initialised from its unquoted names
  //
  //   constexpr vesk::query_column<long long> age ("person", "age");
  //   vesk::query_base q (age >= 18LL && name == vesk::ref (who));
  //
  // and read by every backend through its native_column_info base, whose
  // address is what the expression's parts store.
  template <class T>
  struct query_column: native_column_info
  {
    constexpr query_column (const char* table, const char* column) noexcept
        : native_column_info {table, column, column_traits<T>::type,
                              &column_traits<T>::to_value,
                              &column_traits<T>::from_value}
    {
    }

    // An unqualified column. The name is unquoted, like every name here: one
    // quoted already ("\"person\".\"id\"") would be quoted again into a name
    // that no table has, so it is refused, at compile time when the column
    // is constant-initialised.
    constexpr explicit query_column (const char* column) noexcept
        : query_column (nullptr, column)
    {
      VESK_ASSERT (column != nullptr && *column != '"');
    }

    query_base
    is_null () const {return unary (query_kind::part_is_null);}

    query_base
    is_not_null () const {return unary (query_kind::part_is_not_null);}

    // The values of in (), in_range () and between () convert to T
    // without loss, as a comparison's do.
    template <class... A>
    query_base
    in (const A&... v) const
    {
      static_assert ((details::converts_without_loss<T, A>::value && ...),
                     "vesk: a condition's value must have the column's type "
                     "or convert to it without loss");
      query_base q (base ());
      (q.append_val<T> (T (v), this), ...);
      q.append (query_kind::part_in, sizeof... (A));
      return q;
    }

    template <class I>
    query_base
    in_range (I begin, I end) const
    {
      typedef std::remove_cv_t<std::remove_reference_t<decltype (*begin)>> V;
      static_assert (
        details::converts_without_loss<T, V>::value,
        "vesk: a condition's value must have the column's type or convert "
        "to it without loss");
      query_base q (base ());
      std::size_t n (0);
      for (; begin != end; ++begin, ++n)
        q.append_val<T> (*begin, this);
      q.append (query_kind::part_in, n);
      return q;
    }

    // The pattern and the escape are text parameters whatever T is: they
    // convert through a text column (this one when T is std::string).
    query_base
    like (const std::string& pattern) const
    {
      query_base q (base ());
      q.append_val<std::string> (pattern, text_column ());
      q.append (query_kind::part_like, 0);
      return q;
    }

    query_base
    like (const std::string& pattern, const std::string& escape) const
    {
      query_base q (base ());
      q.append_val<std::string> (pattern, text_column ());
      q.append_val<std::string> (escape, text_column ());
      q.append (query_kind::part_like, 1);
      return q;
    }

    template <class L, class H>
    query_base
    between (const L& low, const H& high) const
    {
      static_assert (details::converts_without_loss<T, L>::value &&
                       details::converts_without_loss<T, H>::value,
                     "vesk: a condition's value must have the column's type "
                     "or convert to it without loss");
      query_base q (base ());
      q.append_val<T> (T (low), this);
      q.append_val<T> (T (high), this);
      q.append (query_kind::part_between, 0);
      return q;
    }

  private:
    const native_column_info*
    base () const {return this;}

    const native_column_info*
    text_column () const
    {
      if constexpr (std::is_same_v<T, std::string>)
        return this;
      else
      {
        static constexpr query_column<std::string> text (nullptr, "");
        return &text;
      }
    }

    query_base
    unary (query_base::clause_part::kind_type k) const
    {
      query_base q (base ());
      q.append (k, 0);
      return q;
    }
  };

  namespace details
  {
    template <class T>
    inline query_base
    compare (const query_column<T>& c, const T& v,
             query_base::clause_part::kind_type k)
    {
      query_base q (static_cast<const native_column_info*> (&c));
      q.append_val<T> (v, &c);
      q.append (k, 0);
      return q;
    }

    template <class T>
    inline query_base
    compare (const query_column<T>& c, ref_wrapper<T> r,
             query_base::clause_part::kind_type k)
    {
      query_base q (static_cast<const native_column_info*> (&c));
      q.append_ref (&r.value, &c);
      q.append (k, 0);
      return q;
    }

    template <class T, class U>
    inline query_base
    compare (const query_column<T>& x, const query_column<U>& y,
             query_base::clause_part::kind_type k)
    {
      query_base q (static_cast<const native_column_info*> (&x));
      q.append (static_cast<const native_column_info*> (&y));
      q.append (k, 0);
      return q;
    }

    template <class X>
    struct is_reference_parameter: std::false_type
    {
    };

    template <class T>
    struct is_reference_parameter<ref_wrapper<T>>: std::true_type
    {
    };

    template <class T>
    struct is_reference_parameter<std::reference_wrapper<T>>: std::true_type
    {
    };

    // What a comparison copies into the expression: neither a reference
    // parameter nor a column.
    template <class X>
    constexpr bool is_plain_value =
      !is_reference_parameter<X>::value &&
      !std::is_base_of_v<native_column_info, X>;

    template <class T, class X>
    inline query_base
    compare_value (const query_column<T>& c, const X& v,
                   query_base::clause_part::kind_type k)
    {
      static_assert (converts_without_loss<T, X>::value,
                     "vesk: a condition's value must have the column's type "
                     "or convert to it without loss");
      if constexpr (std::is_same_v<T, X>)
        return compare (c, v, k);
      else if constexpr (converts_without_loss<T, X>::value)
        return compare (c, T (v), k);
      else
        return query_base ();
    }
  }

  // The comparisons of a column with a value (copied into the expression;
  // of the column's type or converting to it without loss, a compile error
  // otherwise), with a reference parameter (vesk::ref, std::ref, std::cref:
  // read at each execution), or with another column.
#define VESK_QUERY_COMPARISON(op, kind)                                       \
  template <class T, class X,                                                 \
            std::enable_if_t<details::is_plain_value<X>, int> = 0>            \
  inline query_base                                                           \
  operator op (const query_column<T>& c, const X& v)                          \
  {                                                                           \
    return details::compare_value (c, v, kind);                               \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, ref_wrapper<T> r)                    \
  {                                                                           \
    return details::compare (c, r, kind);                                     \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, std::reference_wrapper<T> r)         \
  {                                                                           \
    return details::compare (c, ref_wrapper<T> {r.get ()}, kind);             \
  }                                                                           \
                                                                              \
  template <class T>                                                          \
  inline query_base                                                           \
  operator op (const query_column<T>& c, std::reference_wrapper<const T> r)   \
  {                                                                           \
    return details::compare (c, ref_wrapper<T> {r.get ()}, kind);             \
  }                                                                           \
                                                                              \
  template <class T, class U>                                                 \
  inline query_base                                                           \
  operator op (const query_column<T>& x, const query_column<U>& y)            \
  {                                                                           \
    return details::compare (x, y, kind);                                     \
  }

  VESK_QUERY_COMPARISON (==, query_base::clause_part::part_equal)
  VESK_QUERY_COMPARISON (!=, query_kind::part_not_equal)
  VESK_QUERY_COMPARISON (<, query_kind::part_less)
  VESK_QUERY_COMPARISON (>, query_kind::part_greater)
  VESK_QUERY_COMPARISON (<=, query_kind::part_less_equal)
  VESK_QUERY_COMPARISON (>=, query_kind::part_greater_equal)

#undef VESK_QUERY_COMPARISON
}

#endif // VESK_QUERY_HPP
