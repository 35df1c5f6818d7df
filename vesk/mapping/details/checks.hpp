// The misuse checks of the layer: one static_assert per mistake, each
// message beginning "vesk::mapping:", stated in an order that makes one
// mistake one error.
#ifndef VESK_MAPPING_DETAILS_CHECKS_HPP
#define VESK_MAPPING_DETAILS_CHECKS_HPP

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

#include <vesk/mapping/description.hpp>
#include <vesk/mapping/details/hierarchy-hooks.hpp>
#include <vesk/mapping/details/to-many-checks.hpp>
#include <vesk/mapping/traits.hpp>
#include <vesk/vector-impl.hpp>

namespace vesk
{
  namespace mapping
  {
    // Checks.
    //
    // Each check is a static_assert whose message begins "vesk::mapping:";
    // the later ones are stated only when the earlier ones hold, and the
    // operations instantiate nothing else unless all hold, so one mistake
    // is one error.
    namespace details
    {
      // The primary template is the answer for traits that lack a name. The specialisation below
      // wins when the whole list in its std::void_t is well formed, so a missing name gives false
      // here instead of a compiler error, and traits_checks can state its own message. The other
      // has_ templates that follow work the same way.
      template <class Tr, class = void>
      struct has_dialect: std::false_type
      {
      };

      // The five names are looked up as a group: traits with quote_open but no param_marker2 count
      // as having no dialect at all. decltype asks just that each name exists, not what type it
      // has.
      template <class Tr>
      struct has_dialect<Tr, std::void_t<decltype (Tr::quote_open),
                                         decltype (Tr::quote_close),
                                         decltype (Tr::param_marker),
                                         decltype (Tr::param_marker2),
                                         decltype (Tr::alias_with_as)>>
          : std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_statements: std::false_type
      {
      };

      // The types need only be named, so they are not required to be complete here. The two
      // functions are asked for by address, which needs a single function behind the name: an
      // overloaded or template connection or absent makes the decltype ill formed and reads as
      // missing.
      template <class Tr>
      struct has_statements<
        Tr, std::void_t<typename Tr::connection_type,
                        typename Tr::bind_type,
                        typename Tr::binding_type,
                        typename Tr::insert_statement,
                        typename Tr::select_statement,
                        typename Tr::update_statement,
                        typename Tr::delete_statement,
                        decltype (&Tr::connection),
                        decltype (&Tr::absent)>>: std::true_type
      {
      };

      template <class Tr, class = void>
      struct has_queries: std::false_type
      {
      };

      template <class Tr>
      struct has_queries<Tr, std::void_t<typename Tr::query_params>>
          : std::true_type
      {
      };

      // Asks whether the backend can store a C++ type V. The test is whether Tr::value<V> has an
      // image_type, the type that the column loops cast a column's image to before binding it.
      template <class Tr, class V, class = void>
      struct has_value: std::false_type
      {
      };

      // A value<V> that is declared but not defined, or defined without image_type, falls back to
      // the false case above.
      template <class Tr, class V>
      struct has_value<
        Tr, V, std::void_t<typename Tr::template value<V>::image_type>>
          : std::true_type
      {
      };

      // Checks the backend's traits in three steps, each flag including the one before it. For
      // traits without quote_open, dialect is false and its assertion fails; statements and
      // queries are then false too, but their assertions start with the negated earlier flag and
      // hold, so one message appears and ok is false.
      template <class Tr>
      struct traits_checks
      {
        static constexpr bool dialect = has_dialect<Tr>::value;
        static_assert (dialect,
                       "vesk::mapping: the backend traits lack the dialect "
                       "(quote_open, quote_close, param_marker, "
                       "param_marker2, alias_with_as)");

        // A new step must keep both halves of this pattern: the flag takes in the previous flag,
        // and the assertion is excused when that previous flag is false. Without the second half,
        // one mistake would report every later step as well.
        static constexpr bool statements =
          dialect && has_statements<Tr>::value;
        static_assert (!dialect || statements,
                       "vesk::mapping: the backend traits lack the statement "
                       "types (connection_type, bind_type, binding_type, "
                       "insert/select/update/delete_statement, connection, "
                       "absent)");

        static constexpr bool queries = statements && has_queries<Tr>::value;
        static_assert (!statements || queries,
                       "vesk::mapping: the backend traits lack query_params");

        static constexpr bool ok = queries;
      };

      // False when traits_of<DB> has no member type, which database_checks reports as a backend
      // mapping header that was not included.
      template <class DB, class = void>
      struct has_traits: std::false_type
      {
      };

      template <class DB>
      struct has_traits<DB, std::void_t<typename traits_of<DB>::type>>
          : std::true_type
      {
      };

      // Checks the static type of the database argument. The traits are picked at compile time
      // from that type, so a reference to the base class vesk::database cannot tell which backend
      // is behind it and is refused first, before the question of whether the type has traits.
      template <class DB>
      struct database_checks
      {
        static constexpr bool backend = !std::is_same_v<DB, vesk::database>;
        static_assert (backend,
                       "vesk::mapping: pass the backend's database type, or "
                       "use vesk::mapping::with<Traits> (db)");

        // For vesk::database itself this is false through backend, and the assertion below is
        // excused, so the user is told to pass the backend's type and not also to include a
        // header.
        static constexpr bool traits = backend && has_traits<DB>::value;
        static_assert (!backend || traits,
                       "vesk::mapping: this database type has no mapping "
                       "traits; include the backend's mapping header "
                       "(<vesk/sqlite/mapping.hpp>)");

        static constexpr bool ok = traits;
      };

      // What a container member is: a vesk::vector_base container with
      // _base () (tracked, written position by position) or a std::vector
      // (rewritten whole).
      template <class M, class = void>
      struct container_traits
      {
        static constexpr bool ok = false;
        static constexpr bool tracked = false;
        // A placeholder that keeps value_type nameable for an unsupported container. Code should
        // look at ok before it uses this type, as storable does.
        typedef int value_type;
      };

      // Matches a std::vector with any allocator. Such a vector does not derive from
      // vesk::vector_base, so it cannot also match the tracked case below.
      template <class E, class A>
      struct container_traits<std::vector<E, A>>
      {
        static constexpr bool ok = true;
        static constexpr bool tracked = false;
        typedef E value_type;
      };

      // Two conditions must hold: M derives from vesk::vector_base, and _base () on a non-const M
      // returns exactly std::vector<value_type>&. A _base () that returns a const reference, a
      // copy or a vector with another allocator does not match, and the container is then refused
      // as unsupported.
      template <class M>
      struct container_traits<
        M, std::enable_if_t<std::is_base_of_v<vesk::vector_base, M> &&
                            std::is_same_v<decltype (std::declval<M&> ()
                                                       ._base ()),
                                           std::vector<typename M::value_type>&>>>
      {
        static constexpr bool ok = true;
        static constexpr bool tracked = true;
        typedef typename M::value_type value_type;
      };

      // The checks of one element of T.
      template <class T, class Tr, class E>
      struct element_checks
      {
        typedef typename E::class_type C;
        typedef typename E::member_type M;

        // True when the member's class is T itself or a base of T, so members inherited from a
        // base can be mapped. A pointer to a member of an unrelated class gives false and ends in
        // the assertion on c1.
        static constexpr bool own = std::is_base_of_v<C, T>;
        static constexpr bool assignable = !std::is_const_v<M>;

        // True for every element that is not a to_one, so that all () can ask the same question of
        // the whole class. The const is removed from the member's type first: a const relation is
        // reported as unassignable, not as the wrong pointer type.
        static constexpr bool relation_ok ()
        {
          if constexpr (E::kind != role::to_one)
            return true;
          else
            return relation_of<std::remove_cv_t<M>>::ok;
        }

        static constexpr bool target_mapped ()
        {
          // Answers true when the member is not a valid relation pointer. That mistake belongs to
          // relation_ok, and the branch also keeps target from being named for a type that is no
          // relation.
          if constexpr (E::kind != role::to_one ||
                        !relation_of<std::remove_cv_t<M>>::ok)
            return true;
          else
            return has_mapping<
              typename relation_of<std::remove_cv_t<M>>::target>::value;
        }

        // A relation has one column per column of the target's id.
        static constexpr bool relation_columns_ok ()
        {
          if constexpr (E::kind != role::to_one ||
                        !relation_of<std::remove_cv_t<M>>::ok)
            return true;
          else
          {
            typedef typename relation_of<std::remove_cv_t<M>>::target U;
            // desc<U> is named only for a mapped target. An unmapped one counts as correct here
            // because target_mapped has the message for it.
            if constexpr (!has_mapping<U>::value)
              return true;
            else
              return relation_part_of<E>::count == desc<U>::id_count;
          }
        }

        static constexpr bool storable ()
        {
          // These kinds are not looked up as values of their own: the member's type is judged by
          // the relation, section and to-many checks instead.
          if constexpr (E::kind == role::to_one || E::kind == role::section ||
                        E::kind == role::to_many ||
                        E::kind == role::many_to_many)
            return true;
          else if constexpr (E::kind == role::container)
          {
            // A container is stored element by element, so it is the element's type that needs a
            // value in the backend. For a std::vector<int> member the question is has_value<Tr,
            // int>. An unsupported container passes here because container_ok reports it.
            typedef container_traits<std::remove_cv_t<M>> member_traits;
            if constexpr (member_traits::ok)
              return has_value<Tr, typename member_traits::value_type>::value;
            else
              return true;
          }
          else
            return has_value<Tr, std::remove_cv_t<M>>::value;
        }

        static constexpr bool section_ok ()
        {
          if constexpr (E::kind == role::section)
            return std::is_same_v<std::remove_cv_t<M>, vesk::section>;
          else
            return true;
        }

        static constexpr bool container_ok ()
        {
          if constexpr (E::kind == role::container)
            return container_traits<std::remove_cv_t<M>>::ok;
          else
            return true;
        }

        static constexpr bool comparable ()
        {
          if constexpr (E::kind == role::column)
            return has_equal<M>::value;
          else
            return true;
        }
      };

      // The checks of a mapped class T for backend Tr. The flags one_id, c1, c2 and so on form one
      // chain in which each includes its predecessor. If two columns share a name, c2 is false and
      // its assertion fails; c3 is false too, but its assertion is excused by !c2, and the same
      // holds down to ok. A check added in the middle must be linked on both sides.
      template <class T, class Tr>
      struct class_checks
      {
        typedef desc<T> d;

        // One m::id: a single id column or one composite id's parts.
        static constexpr bool one_id = d::id_declarations () == 1;

        // Asks f about every element of T and returns whether all answers were true. X<T, Tr, E>
        // is passed as an empty object just to carry its type into the generic lambda. After the
        // first false, f is no longer evaluated, but it is still instantiated for each element, so
        // the checks must compile for elements that earlier checks would refuse.
        template <template <class, class, class> class X, class F>
        static constexpr bool
        all (F f)
        {
          bool r (true);
          each<d::total> (
            [&r, f] (auto i)
            {
              // The index arrives as a value whose type holds the number, which is what allows it
              // to be a template argument here; the elements differ in type, so an ordinary loop
              // could not visit them.
              typedef typename d::template element_type<decltype (i)::value> E;
              r = r && f (X<T, Tr, E> ());
            });
          return r;
        }

        static constexpr bool
        own ()
        {
          return all<element_checks> ([] (auto c) {return c.own;});
        }

        static constexpr bool
        assignable ()
        {
          return all<element_checks> ([] (auto c) {return c.assignable;});
        }

        static constexpr bool
        relations ()
        {
          return all<element_checks> ([] (auto c) {return c.relation_ok ();});
        }

        static constexpr bool
        sections ()
        {
          return all<element_checks> ([] (auto c) {return c.section_ok ();});
        }

        static constexpr bool
        containers ()
        {
          return all<element_checks> (
            [] (auto c) {return c.container_ok ();});
        }

        static constexpr bool
        targets ()
        {
          return all<element_checks> (
            [] (auto c) {return c.target_mapped ();});
        }

        static constexpr bool
        storable ()
        {
          return all<element_checks> ([] (auto c) {return c.storable ();});
        }

        static constexpr bool
        names_unique ()
        {
          // The names are first gathered into an array because each element has its own type and
          // is reached by a constant index. Once they are plain pointers, ordinary loops can
          // compare them.
          std::array<const char*, d::size> names {};
          each<d::size> ([&names] (auto i)
                         {
                           names[decltype (i)::value] =
                             d::template element<decltype (i)::value> ().name;
                         });
          // Each pair is compared once, as j starts after i: for three columns the pairs are 0-1,
          // 0-2 and 1-2. The text is compared, not the pointers, since equal literals may have
          // different addresses.
          for (std::size_t i (0); i != d::size; ++i)
            for (std::size_t j (i + 1); j != d::size; ++j)
              if (same_text (names[i], names[j]))
                return false;
          return true;
        }

        static constexpr bool
        members_unique ()
        {
          bool r (true);
          // Visits all pairs of elements up to total, not just the first size that names_unique
          // compares, so a member mapped once as a column and once as another kind of element is
          // looked at too.
          each<d::total> (
            [&r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              each<d::total> (
                [&r] (auto j)
                {
                  // The indexes must be constants, since they select types and drive the if
                  // constexpr below. That condition drops pairs whose member pointers differ in
                  // type, which could not be compared. It also drops a pair whose second element
                  // is a later part of a relation: parts 0 and 1 of one relation share a member
                  // without being a duplicate, while a second mapping of that member starts again
                  // at part 0 and is caught.
                  constexpr std::size_t J (decltype (j)::value);
                  typedef typename d::template element_type<I> A;
                  typedef typename d::template element_type<J> B;
                  // The columns of one relation to a composite id share
                  // its member.
                  if constexpr (I < J &&
                                std::is_same_v<decltype (A::member),
                                               decltype (B::member)> &&
                                relation_part_of<B>::index == 0)
                    if (d::template element<I> ().member ==
                        d::template element<J> ().member)
                      r = false;
                });
            });
          return r;
        }

        static constexpr bool
        id_assignable ()
        {
          typedef typename d::template element_type<d::id_index> E;
          // Three ways to pass: a composite id, an id marked .assigned (), or an integral member.
          // A long id passes as it is; a std::string id, or a std::optional<long> one, needs
          // .assigned ().
          return d::id_count > 1 ||
                 d::template element<d::id_index> ().assigned_ ||
                 std::is_integral_v<typename E::member_type>;
        }

        static constexpr bool
        comparable ()
        {
          bool r (true);
          each<d::size> (
            [&r] (auto i)
            {
              constexpr std::size_t I (decltype (i)::value);
              typedef typename d::template element_type<I> E;
              // Only plain columns whose type lacks operator== are examined, so ids, versions and
              // relations do not need a comparison. Such a column must carry either a comparison
              // function or the mark that it is always written, otherwise there would be no way to
              // tell whether it changed.
              if constexpr (E::kind == role::column &&
                            !has_equal<typename E::member_type>::value)
              {
                const E& e (d::template element<I> ());
                r = r && (e.compared_ || e.always_);
              }
            });
          return r;
        }

        template <class C, class M>
        static constexpr bool
        key_column (const index_column<C, M>& c)
        {
          // A column declared for a class other than T is refused before its member is searched
          // for, so member_index<T> is given only pointers to members of T itself. npos from the
          // search means that the member is not among the columns.
          if constexpr (!std::is_same_v<C, T>)
            return false;
          else
            return member_index<T> (c.member) != npos;
        }

        // Every index names stored columns of T.
        static constexpr bool
        keys_on_columns ()
        {
          bool r (true);
          each<d::key_count> (
            [&r] (auto k)
            {
              constexpr std::size_t K (decltype (k)::value);
              // The keys tuple also holds check_element entries, which are skipped because this
              // check concerns indexes. For an index, std::apply spreads its tuple of columns and
              // the fold requires each of them to be a column; one bad column in one index makes
              // the whole result false.
              if constexpr (!std::is_same_v<
                              std::tuple_element_t<K, typename d::keys_type>,
                              check_element>)
                std::apply (
                  [&r] (const auto&... c) {r = r && (key_column (c) && ...);},
                  d::template key<K> ().columns);
            });
          return r;
        }

        // Fails for a class with no id as well as for one with two. It comes first because later
        // checks, such as id_assignable, read the element at id_index and rely on there being an
        // id.
        static_assert (one_id,
                       "vesk::mapping: a mapped class needs exactly one m::id "
                       "column");

        static constexpr bool c1 = one_id && own ();
        static_assert (!one_id || c1,
                       "vesk::mapping: a column's member belongs to another "
                       "class");

        static constexpr bool c2 = c1 && names_unique ();
        static_assert (!c1 || c2,
                       "vesk::mapping: two columns of one table share a name");

        static constexpr bool c3 = c2 && members_unique ();
        static_assert (!c2 || c3, "vesk::mapping: a member is mapped twice");

        static constexpr bool c4 = c3 && assignable ();
        static_assert (!c3 || c4,
                       "vesk::mapping: a mapped member must be assignable "
                       "(loads assign it)");

        static constexpr bool c4s = c4 && sections ();
        static_assert (!c4 || c4s,
                       "vesk::mapping: m::section needs a vesk::section "
                       "member");

        // Stated before c7 because storable lets an unsupported container through and relies on
        // this assertion to have reported it.
        static constexpr bool c4c = c4s && containers ();
        static_assert (!c4s || c4c,
                       "vesk::mapping: m::container needs "
                       "vesk::mapping::vector<E> or std::vector<E>");

        static constexpr bool c5 = c4c && relations ();
        static_assert (!c4c || c5,
                       "vesk::mapping: m::to_one needs std::shared_ptr<U> or "
                       "vesk::mapping::lazy_ptr<U>");

        // Must follow c5, since target_mapped answers true for a member that is not a relation
        // pointer. In turn c15 relies on this step, as relation_columns_ok passes an unmapped
        // target.
        static constexpr bool c6 = c5 && targets ();
        static_assert (!c5 || c6,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");

        static constexpr bool c7 = c6 && storable ();
        static_assert (!c6 || c7,
                       "vesk::mapping: the backend has no column type for "
                       "this C++ type; give it m::column (...).type (...) and "
                       "a value traits specialisation");

        static constexpr bool c8 = c7 && id_assignable ();
        static_assert (!c7 || c8,
                       "vesk::mapping: only an integral id can be assigned by "
                       "the database; mark it .assigned ()");

        static constexpr bool c9 = c8 && comparable ();
        static_assert (!c8 || c9,
                       "vesk::mapping: this column's type has no operator==; "
                       "add .compared_by (f) or .always_written ()");

        static constexpr bool c10 = c9 && keys_on_columns ();
        static_assert (!c9 || c10,
                       "vesk::mapping: an index names a member that is not "
                       "a column of its class");

        static constexpr bool
        version_integral ()
        {
          if constexpr (!d::has_version)
            return true;
          else
          {
            typedef std::remove_cv_t<typename d::template element_type<
              d::version_index>::member_type>
              V;
            // The version is a counter: an update of rows writes it as its old value plus one.
            // bool counts as integral in C++ but cannot count, so it is excluded by name. A
            // std::optional of an integer is not integral and fails as well.
            return std::is_integral_v<V> && !std::is_same_v<V, bool>;
          }
        }

        static constexpr bool
        version_outside_sections ()
        {
          // A class without a version passes. With one, npos from section_of means that the column
          // lies in no section.
          if constexpr (!d::has_version)
            return true;
          else
            return section_of<typename d::template element_type<
                     d::version_index>>::value == npos;
        }

        // version_at counts from zero, so npos for 1 means that there is no second version column.
        // This precedes c12 and c13, which examine just the one at version_index.
        static constexpr bool c11 = c10 && d::version_at (1) == npos;
        static_assert (!c10 || c11,
                       "vesk::mapping: a class has at most one m::version "
                       "column");

        static constexpr bool c12 = c11 && version_integral ();
        static_assert (!c11 || c12,
                       "vesk::mapping: an m::version member must be of an "
                       "integral type other than bool");

        static constexpr bool c13 = c12 && version_outside_sections ();
        static_assert (!c12 || c13,
                       "vesk::mapping: an m::version column cannot be in a "
                       "section (every update writes it)");

        // No part of a composite id is std::optional: a primary key's
        // columns are never NULL.
        static constexpr bool
        id_parts_present ()
        {
          bool r (true);
          // A class with a single id column passes without a look at its type here. For a
          // composite id, each element of role id is examined, so a key of an int and a
          // std::optional<int> fails on its second part.
          if constexpr (d::id_count > 1)
            each<d::size> (
              [&r] (auto i)
              {
                typedef typename d::template element_type<decltype (i)::value>
                  E;
                if constexpr (E::kind == role::id)
                  r = r && !is_optional<
                             std::remove_cv_t<typename E::member_type>>::value;
              });
          return r;
        }

        static constexpr bool c14 = c13 && id_parts_present ();
        static_assert (!c13 || c14,
                       "vesk::mapping: a composite id's members cannot be "
                       "std::optional (a primary key column is never NULL)");

        static constexpr bool
        relation_columns ()
        {
          return all<element_checks> (
            [] (auto c) {return c.relation_columns_ok ();});
        }

        // A relation with the wrong number of columns is reported only after c6 has shown that
        // every target is mapped, so the target's id_count is known for each relation by now.
        static constexpr bool c15 = c14 && relation_columns ();
        static_assert (!c14 || c15,
                       "vesk::mapping: a relation to a class with a "
                       "composite id names one column per part of the id");


        static constexpr bool
        to_many ()
        {
          // to_many_checks<T> is instantiated only for a class that has a to_many or many_to_many
          // element; other classes do not pay for it. No assertion follows here: the result goes
          // straight into ok.
          if constexpr (d::count (role::to_many) == 0 &&
                        d::count (role::many_to_many) == 0)
            return true;
          else
            return to_many_checks<T>::ok;
        }


        static constexpr bool ok = c15 && to_many ();
      };

      // The choice between this template and its specialisation is made by the defaulted
      // has_mapping argument. This one is for a class without a mapping: the assertion depends on
      // T, so it fails when the template is instantiated and not when it is parsed.
      template <class T, class Tr, bool = has_mapping<T>::value>
      struct checks
      {
        static_assert (dependent_false<T>,
                       "vesk::mapping: this class has no mapping; declare "
                       "constexpr auto vesk_mapping (const T*) in its "
                       "namespace");
        // Still defined after the failed assertion, so that ready_with has a value to return and
        // the operation can stop there.
        static constexpr bool ok = false;
      };

      // A view (m::view, <vesk/mapping/view.hpp>): a read-only class that
      // only the queries take, each through its own checks.
      template <class Table>
      struct is_view_table: std::false_type
      {
      };

      // The second parameter keeps the call to vesk_mapping from being formed for a class that has
      // none, which is then simply not a view.
      template <class T, bool = has_mapping<T>::value>
      struct is_view: std::false_type
      {
      };

      // The type that vesk_mapping returns decides. The call is unqualified, so the function is
      // found in the namespace of T through the pointer argument, and it stands inside decltype,
      // so it is not run and the null pointer is not read. std::decay_t removes const and
      // references so that the result matches a plain table type.
      template <class T>
      struct is_view<T, true>: is_view_table<std::decay_t<decltype (
                                 vesk_mapping (static_cast<const T*> (
                                   nullptr)))>>
      {
      };

      // For a class that is not a view the answer is that of class_checks. A view takes the
      // specialisation below and class_checks is not instantiated for it, so a view without an id
      // gets the read-only message and not one about its id.
      template <class T, class Tr, bool = is_view<T>::value>
      struct writable_checks
      {
        static constexpr bool ok = class_checks<T, Tr>::ok;
      };

      // The refusal as a constant expression of its own: a failed
      // assertion in a class body would leave the class (and every
      // condition that asks it) in error, and the compiler would say so
      // again.
      template <class T>
      constexpr bool
      view_written ()
      {
        static_assert (dependent_false<T>,
                       "vesk::mapping: a view is read-only: persist, load, "
                       "update and erase do not take it; read it with "
                       "m::query or m::count");
        return false;
      }

      template <class T, class Tr>
      struct writable_checks<T, Tr, true>
      {
        static constexpr bool ok = view_written<T> ();
      };

      // Reached for mapped classes only, which is why is_view and class_checks can rely on the
      // mapping being there.
      template <class T, class Tr>
      struct checks<T, Tr, true>
      {
        static constexpr bool ok = writable_checks<T, Tr>::ok;
      };

      // The checks for a given traits type, without looking at a database type. If the traits
      // fail, the class is not checked against them, as storable would then blame the class's
      // members for an incomplete backend. const is removed from T, so const T and T share one set
      // of checks.
      template <class T, class Tr>
      constexpr bool
      ready_with ()
      {
        if constexpr (!traits_checks<Tr>::ok)
          return false;
        else
          return checks<std::remove_cv_t<T>, Tr>::ok;
      }

      // The operations that write one table by statement (m::upsert,
      // m::try_persist, m::update_query) take a class of its own: a class
      // of a hierarchy keeps its object in several tables.
      template <class T>
      constexpr bool
      one_table ()
      {
        // Kept in a constant so that the assertion and the return value cannot disagree.
        constexpr bool r (!in_hierarchy_v<std::remove_cv_t<T>>);
        static_assert (r, "vesk::mapping: m::upsert, m::try_persist and "
                          "m::update_query take a class of its own, not one "
                          "of an m::hierarchy");
        return r;
      }

      // The condition for an operation to go on, answered in order: the database type, then its
      // traits and the class, then the one-table rule. traits_of<DB>::type is named in a branch
      // that is discarded when database_checks fails, so a database without traits causes no
      // second error.
      template <class T, class DB>
      constexpr bool
      ready ()
      {
        if constexpr (!database_checks<DB>::ok)
          return false;
        else if constexpr (!ready_with<T, typename traits_of<DB>::type> ())
          return false;
        else
          return one_table<T> ();
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_CHECKS_HPP
