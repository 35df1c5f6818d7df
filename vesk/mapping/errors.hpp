// The layer's failures for one object: the core's classes, caught as
// them, with the object's table and id in what ().
//
//   catch (const vesk::object_changed& x) // what (): object changed
//   {                                     // concurrently (table "book",
//   }                                     // id 42)
#ifndef VESK_MAPPING_ERRORS_HPP
#define VESK_MAPPING_ERRORS_HPP

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vesk/exceptions.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      template <class I, class = void>
      struct has_to_string: std::false_type
      {
      };

      template <class I>
      struct has_to_string<
        I, std::void_t<decltype (to_string (std::declval<const I&> ()))>>
          : std::true_type
      {
      };

      template <class I>
      struct is_tuple: std::false_type
      {
      };

      template <class... P>
      struct is_tuple<std::tuple<P...>>: std::true_type
      {
      };

      template <class I>
      std::string
      id_text (const I& id);

      template <class... P, std::size_t... K>
      std::string
      id_parts_text (const std::tuple<P...>& id, std::index_sequence<K...>)
      {
        std::string r (1, '(');
        ((r += (K != 0 ? ", " : ""), r += id_text (std::get<K> (id))), ...);
        r += ')';
        return r;
      }

      // An id as a message shows it: an integer in decimal, a string in
      // double quotes, another type through a to_string (id) found by
      // argument-dependent lookup, "" when it has none; a composite id as
      // its parts in parentheses, "(7, "a")".
      template <class I>
      std::string
      id_text (const I& id)
      {
        if constexpr (is_tuple<I>::value)
          return id_parts_text (
            id, std::make_index_sequence<std::tuple_size_v<I>> ());
        else if constexpr (std::is_same_v<I, bool>)
          return id ? "1" : "0";
        else if constexpr (std::is_integral_v<I>)
          return std::to_string (id);
        else if constexpr (std::is_convertible_v<const I&, std::string_view>)
        {
          std::string r (1, '"');
          r += std::string_view (id);
          r += '"';
          return r;
        }
        else if constexpr (has_to_string<I>::value)
          return std::string (to_string (id));
        else
          return std::string ();
      }
    }

    // The core's class B (vesk::object_already_persistent,
    // vesk::object_not_persistent or vesk::object_changed) for one object
    // of a mapped class, as the layer throws it: what () is B's text, then
    // the object's table and id in parentheses, never the values of its
    // other columns. A plain value: copied with its texts, used by one
    // thread at a time like any exception.
    template <class B>
    class object_error: public B
    {
    public:
      // table: the class's table name, a constant of its declaration.
      object_error (const char* table, std::string id)
          : table_ (table), id_ (std::move (id))
      {
        what_ = B::what ();
        what_ += " (table \"";
        what_ += table_;
        what_ += '"';
        if (!id_.empty ())
        {
          what_ += ", id ";
          what_ += id_;
        }
        what_ += ')';
      }

      const char*
      table () const {return table_;}

      // The id as what () shows it.
      const std::string&
      id () const {return id_;}

      const char*
      what () const noexcept override {return what_.c_str ();}

      object_error*
      clone () const override {return new object_error (*this);}

    private:
      const char* table_;
      std::string id_;
      std::string what_;
    };

    // A persist or an update of an object whose relation refers to an
    // object that was never persisted (its auto-assigned id still 0):
    // raised before any statement, instead of a foreign key failing at
    // COMMIT. Caught as vesk::object_not_persistent; what () names the
    // relation: object not persistent (relation "author" of table "book"
    // refers to an object of table "author" that was never persisted).
    class relation_not_persistent: public vesk::object_not_persistent
    {
    public:
      relation_not_persistent (const char* table, const char* relation,
                               const char* target)
          : table_ (table), relation_ (relation), target_ (target)
      {
        what_ = vesk::object_not_persistent::what ();
        what_ += " (relation \"";
        what_ += relation_;
        what_ += "\" of table \"";
        what_ += table_;
        what_ += "\" refers to an object of table \"";
        what_ += target_;
        what_ += "\" that was never persisted)";
      }

      const char*
      table () const {return table_;}

      const char*
      relation () const {return relation_;}

      const char*
      target () const {return target_;}

      const char*
      what () const noexcept override {return what_.c_str ();}

      relation_not_persistent*
      clone () const override {return new relation_not_persistent (*this);}

    private:
      const char* table_;
      const char* relation_;
      const char* target_;
      std::string what_;
    };

    // An erase of an object refused by a relation declared .restrict ():
    // objects of another table still refer to it. what () names the object
    // and the relation: object erase restricted (table "author", id 1:
    // rows of table "book" refer to it through "author").
    class erase_restricted: public vesk::exception
    {
    public:
      // table, other, column: constants of the declarations.
      erase_restricted (const char* table, std::string id, const char* other,
                        const char* column)
          : table_ (table), id_ (std::move (id))
      {
        what_ = "object erase restricted (table \"";
        what_ += table_;
        what_ += "\", id ";
        what_ += id_;
        what_ += ": rows of table \"";
        what_ += other;
        what_ += "\" refer to it through \"";
        what_ += column;
        what_ += "\")";
      }

      const char*
      table () const {return table_;}

      const std::string&
      id () const {return id_;}

      const char*
      what () const noexcept override {return what_.c_str ();}

      erase_restricted*
      clone () const override {return new erase_restricted (*this);}

    private:
      const char* table_;
      std::string id_;
      std::string what_;
    };
  }
}

#endif // VESK_MAPPING_ERRORS_HPP
