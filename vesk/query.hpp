// Dynamic query expressions: database-independent query conditions built at
// run time from native SQL text, column references, bound parameters, the
// constants true and false, and the operators &&, ||, ! and +=.
//
//   vesk::query_base q ("age > 18");
//   q = q && "name IS NOT NULL";        // native, native, part_and 0
//   for (const auto& p: q.clause ()) ... // what a backend reads
//
// The library only builds, combines, copies and destroys expressions; the
// backends turn them into SQL by walking clause () and strings (). The
// encoding below (postfix order, kind values, meaning of data) is the contract
// with the backends and the generated code, and its numbers are fixed.
#ifndef VESK_QUERY_HPP
#define VESK_QUERY_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>

namespace vesk
{
  // Description of a column. Only declared here: the backend defines it
  // (with the class key struct). The library stores and copies pointers to
  // it and never reads through them.
  struct native_column_info;

  // Typed column objects. Only declared here: the backend and the generated
  // code define them (the primary template or specialisations). Whatever
  // the definition, query_column<bool> must derive publicly and
  // unambiguously from native_column_info, because an expression refers to a
  // boolean column by the column object's own address. For example:
  //
  //   namespace vesk
  //   {
  //     struct native_column_info {const char* name; ...};
  //
  //     template <class T>
  //     struct query_column: native_column_info
  //     {
  //       query_base
  //       operator== (const T& v) const   // column, value, comparison
  //       {
  //         query_base q (this);
  //         q.append_val (v, this);
  //         q.append (query_base::clause_part::part_ext_16, 0);
  //         return q;
  //       }
  //     };
  //   }
  template <class T>
  struct query_column;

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

  VESK_EXPORT query_base
  operator&& (const query_base& x, const query_base& y);

  VESK_EXPORT query_base
  operator|| (const query_base& x, const query_base& y);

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
    // column), then part_equal with index 0.
    //
    // A template so that it is compiled where query_column<bool> is complete
    // (in the backend or generated code that defines it): only there is the
    // column's conversion to native_column_info* known. It accepts
    // query_column<bool> and classes derived from it, nothing else.
    template <class T,
              typename std::enable_if<std::is_same<T, bool>::value,
                                      int>::type = 0>
    query_base (const query_column<T>& c)
    {
      const native_column_info* n (std::addressof (c));
      append_bool_column_ (n);
    }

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

    void
    append_bool_column_ (const native_column_info* c);

    // The copy for operator&& and operator||: x, then y, then an operator
    // part of kind k naming x's last part; one allocation for the parts.
    static query_base
    combine_ (const query_base& x, const query_base& y,
              clause_part::kind_type k);

    friend query_base
    operator&& (const query_base&, const query_base&);

    friend query_base
    operator|| (const query_base&, const query_base&);

    friend query_base
    operator! (const query_base&);

    std::vector<clause_part> clause_;
    std::vector<std::string> strings_;
  };
}

#endif // VESK_QUERY_HPP
