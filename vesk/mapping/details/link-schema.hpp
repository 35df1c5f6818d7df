// The link tables of a class's many-to-many relations in the schema: one
// row per link, keyed by both ids, each a foreign key whose rows go with
// the object they refer to, and an index on the target's id. A read-only
// side has no table of its own: the writing side creates it.
#ifndef VESK_MAPPING_DETAILS_LINK_SCHEMA_HPP
#define VESK_MAPPING_DETAILS_LINK_SCHEMA_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/mapping/details/links.hpp>
#include <vesk/mapping/details/schema-ddl.hpp>

namespace vesk
{
  namespace mapping
  {
    namespace details
    {
      // Builds the DDL texts from the compile-time descriptions of T and of each relation's
      // target, with Tr supplying the quoting and deciding where the foreign keys go. Each
      // operation goes through tables (), so creating, altering and dropping cover the same
      // relations. create () and drop () execute their statements; add_foreign_keys () only
      // returns texts, which the caller has to run after the tables exist.
      template <class T, class Tr>
      struct link_schema
      {
        typedef desc<T> d;

        // Calls f (J) for each many-to-many relation J of T with a table.
        template <class F>
        static void
        tables (F&& f)
        {
          each<d::total> (
            [&f] (auto j)
            {
              constexpr std::size_t J (decltype (j)::value);
              // Two nested tests rather than one &&: read_only_ is then looked up only on
              // many-to-many elements, so other kinds of element need not have it.
              if constexpr (d::types::roles[J] == role::many_to_many)
                if constexpr (!d::template element<J> ().read_only_)
                  f (j);
            });
        }

        // CONSTRAINT "c_fk" FOREIGN KEY ("c") REFERENCES "C" ("id") ...
        template <class C>
        static void
        foreign_key (std::string& s, const char* column)
        {
          // Starts without a comma or ADD, so that both CREATE TABLE and ALTER TABLE can embed it.
          // The constraint is named after the column alone: column "tag" gives "tag_fk".
          s += "CONSTRAINT ";
          quote_name<Tr> (s, (std::string (column) + "_fk").c_str ());
          s += "\n    FOREIGN KEY (";
          quote_name<Tr> (s, column);
          s += ")\n    REFERENCES ";
          quote_name<Tr> (s, desc<C>::value.name);
          s += " (";
          quote_name<Tr> (s, desc<C>::template element<desc<C>::id_index> ()
                               .name);
          // Used whatever the relation's erase_ says: the refusal for on_erase::restrict comes
          // from refuse_if_any () in link_ops, not from this constraint.
          s += ")\n    ON DELETE CASCADE";
        }

        template <std::size_t J>
        static std::string
        create_table ()
        {
          typedef typename d::template element_type<J>::target_type U;
          // Undeclared column names default to the two classes' table names, so a relation of a
          // class to itself has to declare at least one of them to keep the columns distinct.
          constexpr link_record r (link_record_of<T, J> ());
          std::string s ("CREATE TABLE ");
          quote_name<Tr> (s, r.table);
          s += " (\n  ";
          quote_name<Tr> (s, r.owner);
          s += ' ';
          // Both column types are taken from the id members they refer to, so they follow a change
          // of either id's type.
          s += ddl<T, Tr>::template type_of<d::id_index> ();
          s += " NOT NULL,\n  ";
          quote_name<Tr> (s, r.target);
          s += ' ';
          s += ddl<U, Tr>::template type_of<desc<U>::id_index> ();
          // The pair as key makes the database reject a duplicate link; link_ops removes repeated
          // target ids before it inserts.
          s += " NOT NULL,\n  PRIMARY KEY (";
          quote_name<Tr> (s, r.owner);
          s += ", ";
          quote_name<Tr> (s, r.target);
          s += ')';
          if constexpr (Tr::inline_foreign_keys)
          {
            s += ",\n  ";
            foreign_key<T> (s, r.owner);
            s += ",\n  ";
            foreign_key<U> (s, r.target);
          }
          s += ')';
          return s;
        }

        template <std::size_t J>
        static std::string
        create_index ()
        {
          constexpr link_record r (link_record_of<T, J> ());
          std::string s ("CREATE INDEX ");
          // Table "book_tag" with target "tag" gives "book_tag_tag_idx". The primary key leads
          // with the owner, so it does not serve a search by target alone, such as the cascade
          // from a deleted target.
          quote_name<Tr> (
            s, (std::string (r.table) + '_' + r.target + "_idx").c_str ());
          s += " ON ";
          quote_name<Tr> (s, r.table);
          s += " (";
          quote_name<Tr> (s, r.target);
          s += ')';
          return s;
        }

        static void
        create (vesk::database& db)
        {
          tables ([&db] (auto j)
                  {
                    constexpr std::size_t J (decltype (j)::value);
                    // The table goes first, since the index statement names it.
                    db.execute (create_table<J> ());
                    db.execute (create_index<J> ());
                  });
          (void) db;
        }

        // Without inline foreign keys, those of the link tables, added once
        // every table exists.
        static std::vector<std::string>
        add_foreign_keys ()
        {
          // Stays empty when the keys are inline, as create_table () has then written them
          // already.
          std::vector<std::string> r;
          if constexpr (!Tr::inline_foreign_keys)
            tables ([&r] (auto j)
                    {
                      constexpr std::size_t J (decltype (j)::value);
                      typedef
                        typename d::template element_type<J>::target_type U;
                      constexpr link_record l (link_record_of<T, J> ());
                      // One statement per side, the owner's first: two relations with tables give
                      // four texts.
                      for (int k (0); k != 2; ++k)
                      {
                        std::string s ("ALTER TABLE ");
                        quote_name<Tr> (s, l.table);
                        s += "\n  ADD ";
                        if (k == 0)
                          foreign_key<T> (s, l.owner);
                        else
                          foreign_key<U> (s, l.target);
                        r.push_back (std::move (s));
                      }
                    });
          return r;
        }

        static void
        drop (vesk::database& db)
        {
          // A link table refers to both classes' tables, so it has to go before them where the
          // database refuses to drop a referenced table. Its index goes with it.
          tables ([&db] (auto j)
                  {
                    constexpr link_record r (
                      link_record_of<T, decltype (j)::value> ());
                    db.execute ("DROP TABLE IF EXISTS " +
                                quoted<Tr> (r.table));
                  });
          (void) db;
        }
      };
    }
  }
}

#endif // VESK_MAPPING_DETAILS_LINK_SCHEMA_HPP
