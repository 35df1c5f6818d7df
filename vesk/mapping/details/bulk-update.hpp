// The machinery of m::update_query: the assignments that m::set makes and
// the UPDATE of the rows that satisfy a condition.
#ifndef VESK_MAPPING_DETAILS_BULK_UPDATE_HPP
#define VESK_MAPPING_DETAILS_BULK_UPDATE_HPP

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <vesk/details/assert.hpp>
#include <vesk/mapping/details/query-engine.hpp>
#include <vesk/query.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // One assignment of an UPDATE: the column's unquoted name and its new
      // value, a parameter converted as the column's values are.
      struct set_value
      {
        const char* column;
        vesk::query_base value;
      };

      // An assignment to a column of class C's own table.
      template <class C>
      struct assignment: set_value
      {
      };

      // The conversion of a NULL or present value of a column of type V:
      // the parameter of an assignment of a std::optional.
      template <class V>
      inline constexpr vesk::query_column<std::optional<V>> optional_column (
        "");

      template <class Tr>
      void
      append_name (std::string& text, const char* name)
      {
        text += Tr::quote_open;
        for (; *name != '\0'; ++name)
        {
          if (*name == Tr::quote_close)
            text += *name;
          text += *name;
        }
        text += Tr::quote_close;
      }

      // Sets the columns of the n assignments in every row of T that
      // satisfies q (every row for an empty q), the version of a class with
      // one incremented, and returns the number of rows changed. The rows
      // are named by the SELECT of their ids, so that a condition through a
      // relation keeps its JOIN. Every object of T that the current
      // session holds is marked stale.
      template <class T, class Tr>
      std::size_t
      update_rows (vesk::database& db, const set_value* const* sets,
                   std::size_t n, const vesk::query_base& q)
      {
        typedef desc<T> d;
        typedef typename Tr::bind_type bind_t;
        // The id columns: one, or a composite id's parts.
        const char* ids[d::id_count] {};
        each<d::id_count> (
          [&ids] (auto k)
          {
            ids[k] = d::template element<d::id_at (decltype (k)::value)> ()
                       .name;
          });
        const char* version (nullptr);
        if constexpr (d::has_version)
          version = d::template element<d::version_index> ().name;

        // The values' records, by the backend's binding of a condition's
        // parameters; the text written for them is not used.
        vesk::query_base values;
        for (std::size_t i (0); i != n; ++i)
        {
          for (const char* id: ids)
            VESK_ASSERT (std::strcmp (sets[i]->column, id) != 0);
          VESK_ASSERT (version == nullptr ||
                       std::strcmp (sets[i]->column, version) != 0);
          values += sets[i]->value;
        }
        typename Tr::query_params vp;
        std::string unused;
        vp.append (unused, values);

        // One assignment per line, the markers numbered in entry order
        // where the dialect numbers them: the statement renumbers every
        // marker in text order, the condition's after the assignments'.
        std::string text ("UPDATE ");
        append_name<Tr> (text, d::value.name);
        text += "\nSET\n";
        for (std::size_t i (0); i != n; ++i)
        {
          append_name<Tr> (text, sets[i]->column);
          text += '=';
          text += Tr::param_marker;
          if constexpr (numbered_markers<Tr>::value)
            text += std::to_string (i + 1);
          text += i + 1 != n || version != nullptr ? ",\n" : "\n";
        }
        if (version != nullptr)
        {
          append_name<Tr> (text, version);
          text += '=';
          append_name<Tr> (text, version);
          text += "+1\n";
        }

        typename Tr::query_params qp;
        if (!q.empty ())
        {
          // A composite id compares as a row value.
          text += d::id_count != 1 ? "WHERE (" : "WHERE ";
          for (std::size_t k (0); k != d::id_count; ++k)
          {
            if (k != 0)
              text += ',';
            append_name<Tr> (text, ids[k]);
          }
          text += d::id_count != 1 ? ") IN (" : " IN (";
          text += ids_text<T, Tr> (qp, q);
          text += ')';
        }
        else
          text.pop_back ();

        std::vector<bind_t> records;
        for (auto* b: {vp.param (), qp.param ()})
          records.insert (records.end (), b->bind, b->bind + b->count);
        typename Tr::binding_type binding (records.data (), records.size ());
        typename Tr::update_statement st (Tr::connection (db), text, true,
                                          binding);
        std::size_t r (st.execute ());

        if (object_map<T, Tr>* m = session_map<T, Tr> (db))
          for (const auto& e: m->objects)
            m->stale.insert (e.first);
        return r;
      }
    }
  }
}

#endif // VESK_MAPPING_DETAILS_BULK_UPDATE_HPP
