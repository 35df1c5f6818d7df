// The contract between the mapping layer and a backend: traits_of, which a
// backend's mapping header specialises for its database type, and what its
// traits class provides. <vesk/sqlite/mapping.hpp> is the model.
#ifndef VESK_MAPPING_TRAITS_HPP
#define VESK_MAPPING_TRAITS_HPP

namespace vesk
{
  namespace mapping
  {
    // The traits of a backend's database type: a backend's mapping header
    // specialises it with a member type `type` naming its traits class,
    // which provides (<vesk/sqlite/mapping.hpp> is the model):
    //
    //   id                          its vesk::database_id
    //   quote_open, quote_close     identifier quotes of the texts
    //   param_marker, param_marker2 the texts' markers (a backend whose own
    //                               marker is longer, $1 say, keeps ? here
    //                               and numbers the markers after
    //                               processing, in its statements)
    //
    // and optionally
    //
    //   numbered_markers            true: each marker is followed by its
    //                               entry's number, from 1 ($1, $2...);
    //                               the statements renumber them after
    //                               processing
    //   insert_conflict_open, insert_conflict_close
    //                               the clause around the quoted id column
    //                               that ends the insert text, so that an
    //                               existing id inserts nothing (execute ()
    //                               false) instead of failing the
    //                               transaction
    //   insert_returning            the clause before the quoted id column
    //                               after it, for a class whose id the
    //                               database assigns: the insert reads the
    //                               id back (id ()) in the same statement
    //   cursor_streams              true: a streamed query (m::stream) is
    //                               read through a server-side cursor
    //                               (DECLARE, FETCH per chunk, CLOSE),
    //                               for a backend whose connection runs
    //                               nothing else while a result is read
    //
    // and then
    //
    //   alias_with_as               JOIN aliases written with AS
    //   value<V>                    image_type, set, get, bind, grow of a
    //                               column value of type V (undefined for a
    //                               type it cannot store)
    //   bind_type, binding_type     bind records (data pointer first) and
    //                               their array
    //   connection_type, connection (db)   the current transaction's
    //   absent (bind)               marks a record absent
    //   insert_statement, select_statement, update_statement,
    //   delete_statement            the statement classes, with the
    //                               vesk-sqlite constructors and calls
    //   query_params                append (text, q) writes q's condition
    //                               on a line of its own and binds its
    //                               parameters; param () their binding
    //   result_columns (select), unreadable_column (select, binding, row)
    //                               for native queries: the number of
    //                               columns of a statement's result, and
    //                               the position (from 1) of the first
    //                               column that the binding's present
    //                               entry for it cannot read, or 0: after
    //                               execute () (row false) and after each
    //                               row read (row true), whichever the
    //                               backend can tell
    //
    // What is the same on every backend is written once, in
    // <vesk/mapping/details/traits-kit.hpp>: query_params over the
    // backend's query translation, connection () and absent (), the text
    // and bytes values and the std::optional column.
    template <class DB>
    struct traits_of;
  }
}

#endif // VESK_MAPPING_TRAITS_HPP
