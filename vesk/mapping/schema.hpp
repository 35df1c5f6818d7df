// The schema of mapped classes: its creation, its migration step by step and
// a check that the migrations give what a fresh creation gives.
//
//   struct shelf_schema
//   {
//     static constexpr const char* name = "";       // the default schema
//     typedef m::classes<author, book> classes;     // created in this order
//     static constexpr std::size_t base = 1, current = 3;
//
//     // What each version changed, in the terms of the current declarations.
//     static void
//     migrate (m::step& s)
//     {
//       switch (s.version ())
//       {
//       case 2:
//         s.pre (m::add_column (&book::description));
//         break;
//       case 3:
//         s.pre (m::add_table<review> ());
//         s.post (m::drop_column ("book", "keywords"));
//         break;
//       }
//     }
//
//     // Optional: data migrations, run between the halves of their step.
//     static void
//     data (m::data_steps& d) {d.add (2, &describe_books);}
//   };
//
//   const m::schema_entries<shelf_schema, vesk::sqlite::mapping_traits> e;
//
// The entries object registers, at static initialisation, the schema's
// create function and one migrate function per version from base to current
// with vesk::schema_catalog, under the traits' database id; from then on
// vesk::schema_catalog::create_schema and migrate create or migrate the
// schema as for any other registration. Creation makes the tables of the
// classes in their order, each with its indexes, and writes the version row
// at the current version;
// the pre half of step v runs its pre actions and writes (v, true), the post
// half its post actions and writes (v, false); drop removes the tables in
// the reverse order and the version row. The base version's function changes
// nothing: a database at the base version was made by the application's
// own history.
//
// check_migrations<Schema, Traits> (migrated, created) migrates one database
// (holding an older version) and creates the schema in an empty one, then
// compares their structures (tables, columns, types, NULL, defaults, primary
// keys, foreign keys, indexes) and returns every difference by name.
//
// What the backend traits add for the schema (<vesk/sqlite/mapping.hpp> is
// the model):
//
//   auto_id_column              the column form after an auto-assigned
//                               id's name ("INTEGER NOT NULL PRIMARY KEY")
//   foreign_key_suffix          written after REFERENCES ("" for none)
//   inline_foreign_keys         false: tables are created without their
//                               foreign keys, which a second pass adds
//                               with ALTER TABLE ... ADD CONSTRAINT
//   supports_drop_column        false: drop_column (db, table, column)
//                               drops a column the backend's own way
//   save_schema_version (db, name, version, migration)
//   drop_schema_version (db, name)     the version rows
#ifndef VESK_MAPPING_SCHEMA_HPP
#define VESK_MAPPING_SCHEMA_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <vesk/database.hpp>
#include <vesk/details/assert.hpp>
#include <vesk/mapping.hpp>
#include <vesk/mapping/details/schema-ddl.hpp>
#include <vesk/mapping/details/link-schema.hpp>
#include <vesk/schema-catalog.hpp>
#include <vesk/transaction.hpp>

namespace vesk
{
  namespace mapping
  {
    // Registers schema S's create function and its migrate functions (one
    // per version from S::base to S::current) for the backend traits Tr, and
    // the data migrations that S::data lists. Define one object, at
    // namespace scope, in one source file; it holds the schema catalog for
    // as long as it lives.
    template <class S, class Tr>
    class schema_entries
    {
    public:
      schema_entries ()
      {
        if constexpr (details::schema_checks<S, Tr>::ok)
        {
          typedef details::schema_functions<S, Tr> f;
          vesk::schema_catalog_create_entry (Tr::id, S::name, &f::create);
          f::register_versions (
            std::make_index_sequence<S::current - S::base + 1> ());
          if constexpr (details::has_data<S>::value)
          {
            data_steps d (Tr::id, S::name, S::base, S::current);
            S::data (d);
          }
        }
      }

    private:
      vesk::schema_catalog_init init_;
    };

    // Brings migrated (a database holding an older version of schema S,
    // the base version say) to the current version, creates S in created
    // (an empty database), each in a transaction of its own, and returns
    // every difference between their structures, as Tr::describe_schema
    // reads them, and between their versions. No difference: the steps
    // and the data migrations make what a fresh creation makes. No
    // transaction may be current in the calling thread.
    template <class S, class Tr>
    std::vector<difference>
    check_migrations (vesk::database& migrated, vesk::database& created)
    {
      static_assert (details::has_describe<Tr>::value,
                     "vesk::mapping: the backend traits lack "
                     "describe_schema");

      std::vector<difference> r;
      std::string name (S::name);
      auto read = [&name] (vesk::database& db, std::size_t& before,
                           std::size_t& after, schema_structure& st)
      {
        vesk::transaction t (db.begin ());
        before = db.schema_version (name);
        vesk::schema_catalog::migrate (db, 0, name);
        after = db.schema_version (name);
        st = Tr::template describe_schema<schema_structure> (db);
        t.commit ();
      };

      std::size_t mb, ma, cb, ca;
      schema_structure ms, cs;
      read (migrated, mb, ma, ms);
      read (created, cb, ca, cs);

      if (mb == 0)
        r.push_back (difference {std::string (), std::string (),
                                 "the migrated database held no version of "
                                 "the schema: it was created, not migrated"});
      if (cb != 0)
        r.push_back (difference {std::string (), std::string (),
                                 "the created database held version " +
                                   std::to_string (cb) + " already"});
      if (ma != ca)
        r.push_back (difference {std::string (), std::string (),
                                 "version " + std::to_string (ma) +
                                   " in the migrated database, " +
                                   std::to_string (ca) +
                                   " in the created one"});

      for (difference& d: compare_schemas (ms, cs))
        r.push_back (std::move (d));
      return r;
    }
  }
}

#endif // VESK_MAPPING_SCHEMA_HPP
