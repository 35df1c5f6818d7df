// The misuse checks of a schema description and of the traits' schema
// part, each message beginning "vesk::mapping:".
#ifndef VESK_MAPPING_DETAILS_SCHEMA_CHECKS_HPP
#define VESK_MAPPING_DETAILS_SCHEMA_CHECKS_HPP

#include <cstddef>
#include <type_traits>

#include <vesk/mapping/details/checks.hpp>
#include <vesk/mapping/schema-steps.hpp>
#include <vesk/mapping/schema-structure.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // True when Tr names every member in the list below; one missing member makes the void_t
      // argument ill-formed and leaves this false case. Taking the address of the two functions
      // also rules out overloaded ones, since a bare overload set has no single type for decltype.
      template <class Tr, class = void>
      struct has_ddl: std::false_type
      {
      };

      template <class Tr>
      struct has_ddl<Tr, std::void_t<decltype (Tr::auto_id_column),
                                     decltype (Tr::foreign_key_suffix),
                                     decltype (Tr::inline_foreign_keys),
                                     decltype (Tr::supports_drop_column),
                                     decltype (&Tr::save_schema_version),
                                     decltype (&Tr::drop_schema_version)>>
          : std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_describe: std::false_type
      {
      };

      // Tested by an unevaluated call with schema_structure as the template argument, so the
      // function's return type is left open.
      template <class Tr>
      struct has_describe<
        Tr, std::void_t<decltype (Tr::template describe_schema<
                                  schema_structure> (
          std::declval<vesk::database&> ()))>>: std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_drop_column: std::false_type
      {
      };

      // Only the presence of one function of that name is asked; its parameters meet their first
      // test where schema_functions::run calls it.
      template <class Tr>
      struct has_drop_column<Tr, std::void_t<decltype (&Tr::drop_column)>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_migrate: std::false_type
      {
      };

      // A call with a step lvalue is tested, not a signature. A schema without migrate is valid:
      // schema_functions::run then skips the call.
      template <class S>
      struct has_migrate<
        S, std::void_t<decltype (S::migrate (std::declval<step&> ()))>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_data: std::false_type
      {
      };

      template <class S>
      struct has_data<
        S, std::void_t<decltype (S::data (std::declval<data_steps&> ()))>>
          : std::true_type
      {
      };

      template <class S, class = void>
      struct has_description: std::false_type
      {
      };

      // The name must convert to a plain C string, and base and current must be addable; their
      // range is left to schema_checks::versions.
      template <class S>
      struct has_description<
        S, std::void_t<decltype (static_cast<const char*> (S::name)),
                       typename S::classes, decltype (S::base + S::current)>>
          : std::true_type
      {
      };

      template <class L, class Tr>
      struct classes_ready;

      template <class... T, class Tr>
      struct classes_ready<classes<T...>, Tr>
      {
        // A fold over an empty pack is true, so the size test is what rejects an empty class list.
        // schema_classes::drop relies on this, as it builds an array with one entry per class.
        static constexpr bool value =
          sizeof... (T) != 0 && (ready_with<T, Tr> () && ...);
      };

      template <class L, class Tr>
      struct classes_ready
      {
        // The condition depends on L, so it fires only when something other than a classes list is
        // instantiated, not when the header is parsed.
        static_assert (dependent_false<L>,
                       "vesk::mapping: a schema's classes are "
                       "m::classes<T...>");
        static constexpr bool value = false;
      };

      // The checks form a chain: each assertion is conditioned on the step before it, so a single
      // mistake gives its own message and not a run of consequences. The description and the drop
      // route both hang on traits alone and can be reported together.
      template <class S, class Tr>
      struct schema_checks
      {
        static constexpr bool traits = has_ddl<Tr>::value;
        static_assert (traits,
                       "vesk::mapping: the backend traits lack the DDL forms "
                       "(auto_id_column, foreign_key_suffix, "
                       "inline_foreign_keys, supports_drop_column, "
                       "save_schema_version, drop_schema_version)");

        static constexpr bool description =
          traits && has_description<S>::value;
        static_assert (!traits || description,
                       "vesk::mapping: a schema description needs name, "
                       "classes, base and current");

        static constexpr bool
        versions ()
        {
          // A function with if constexpr keeps S::base from being named when the description lacks
          // it. Base 1 with current 3 passes; base 0, or base 4 with current 3, fails.
          if constexpr (description)
            return S::base >= 1 && S::base <= S::current;
          else
            return false;
        }

        static constexpr bool v = description && versions ();
        static_assert (!description || v,
                       "vesk::mapping: a schema's versions need "
                       "1 <= base <= current");

        static constexpr bool
        mapped ()
        {
          // The class list is looked at only once the versions hold; a list of the wrong form is
          // reported by classes_ready itself.
          if constexpr (v)
            return classes_ready<typename S::classes, Tr>::value;
          else
            return false;
        }

        // A backend either takes the standard DROP COLUMN text or brings a function of its own;
        // schema_functions::run makes the same choice.
        static constexpr bool
        drop_route ()
        {
          if constexpr (!traits)
            return false;
          else if constexpr (Tr::supports_drop_column)
            return true;
          else
            return has_drop_column<Tr>::value;
        }

        static constexpr bool dropping = traits && drop_route ();
        static_assert (!traits || dropping,
                       "vesk::mapping: the backend traits lack drop_column "
                       "(db, table, column), its own way of dropping a "
                       "column (supports_drop_column is false)");

        static constexpr bool ok = v && dropping && mapped ();
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_SCHEMA_CHECKS_HPP
