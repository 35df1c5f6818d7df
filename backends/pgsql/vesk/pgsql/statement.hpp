// Prepared statements on server-side named statements, one class per kind
// of generated statement.
//
// Values travel through arrays of bind records (an "image"): a record's
// first member is the data pointer, which the statement processors of
// vesk::statement read, so a record whose buffer is null is an absent entry
// and its column disappears from the generated text. Generated texts use
// PostgreSQL's $n markers, numbered in entry order; after absent entries
// are dropped the remaining markers are renumbered $1..$k in text order:
//
//   long long id; char name[64]; std::size_t name_size; bool name_null;
//   vesk::pgsql::bind p[2] = {
//     vesk::pgsql::bind_value (id),
//     vesk::pgsql::bind_value (name, name_size, sizeof (name), &name_null)};
//   vesk::pgsql::binding pb (p, 2);
//   vesk::pgsql::insert_statement st (c, "INSERT INTO \"person\"\n"
//                                        "(\"id\",\n\"name\")\n"
//                                        "VALUES\n($1,\n$2)", true, pb);
//   st.execute ();
//
// Every statement is prepared once (with the parameters' types given, so
// that the server infers nothing) and executed by name; values and results
// go in binary form. Each wait for the server is bounded as
// database::timeout says. With the database's
// named_statements (false) each execution sends the text instead.
//
// A statement belongs to the connection it was prepared on, is used by that
// connection's thread, and must neither outlive it nor be used once the
// connection went back to its pool. Every statement reports its
// preparation, each execution and its deallocation to the tracer in effect.
//
// A statement that the server no longer knows, or whose plan a schema
// change invalidated (SQLSTATE 26000, or 0A000 from RevalidateCachedQuery),
// is prepared again and run once more when no transaction was open;
// inside a transaction the error is thrown (the transaction is aborted) and
// the statement is prepared again at its next use.
#ifndef VESK_PGSQL_STATEMENT_HPP
#define VESK_PGSQL_STATEMENT_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include <vesk/backend/statement-kit.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/export.hpp>
#include <vesk/pgsql/forward.hpp>

namespace vesk
{
  namespace pgsql
  {
    // One value of an image. For parameters (input) the buffer holds the
    // value; for results (output) it receives it.
    struct bind
    {
      // The C++ type of the buffer and the PostgreSQL type it binds as.
      // Results are read by the column's actual type: any integer column
      // into int2, int4 or int8 (int8 also reads oid), float4 or float8
      // columns into either float, text-like columns (text, varchar, char,
      // name, json) into text; the value types below read only their own
      // type's columns. A column of another type (interval, inet...) must
      // be cast in the query (::text, ::float8).
      enum buffer_type
      {
        boolean, // bool
        int2,    // short
        int4,    // int
        int8,    // long long
        float4,  // float
        float8,  // double
        text,    // char[]: UTF-8, no terminating zero needed
        bytea,   // unsigned char[] (or any bytes)

        // Input only: long long[*size] sent as one int8[] value, for
        // loading many objects by id with "WHERE id = ANY ($1)" in one
        // statement. Never absent: with *size 0 it is the empty array,
        // whatever its buffer (an empty vector's data () may be null).
        int8_array,

        // The server's binary forms of the value types that
        // <vesk/pgsql/value-codec.hpp> converts (<vesk/types.hpp>).
        timestamptz, // long long: microseconds since 2000-01-01 00:00 UTC
        date,        // int: days since 2000-01-01
        time,        // long long: microseconds since midnight
        uuid,        // unsigned char[16]; size and capacity as for bytea
        numeric,     // the binary numeric; size and capacity as for bytea
        jsonb,       // the version byte 1, then the text; as for bytea

        // Input only: a one-dimensional array in the server's binary form
        // (dimensions, null flag, element type OID, then the length and
        // lower bound of a dimension, then per element its length, or -1
        // for NULL, and its bytes), *size bytes at buffer. The parameter's
        // type is the array of the element type that the image names when
        // the statement is prepared (one of the types above from boolean
        // to jsonb, int8_array aside); later images keep that element type.
        array
      };

      // Must stay the first member. Null: the entry is absent (left out of
      // the processed text and of the binding), except for an int8_array.
      void* buffer;
      buffer_type type;

      // text and bytea (and the bytes of uuid, numeric, jsonb): the number
      // of bytes in (input) or the value's size (output; also when it did
      // not fit).
      std::size_t* size;

      // text and bytea (and as above) output: the buffer's size in bytes.
      std::size_t capacity;

      // Input: bind NULL when *is_null is true. Output: set to whether the
      // column is NULL. May be null for a value that is never NULL (output:
      // a NULL then reads as 0 or as the empty value).
      bool* is_null;

      // text and bytea output: set when the value was larger than capacity
      // (nothing was copied then; *size tells the size needed).
      bool* truncated;
    };

    // The record of a value, its type from the C++ type: bool, short, int,
    // long long, float and double are boolean, int2, int4, int8, float4 and
    // float8. is_null may be null for a value that is never NULL.
    inline bind
    bind_value (bool& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::boolean, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (short& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::int2, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (int& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::int4, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (long long& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::int8, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (float& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::float4, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (double& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::float8, nullptr, 0, is_null, nullptr};
    }

    // The record of a text (char) or bytea (unsigned char) buffer of
    // capacity bytes (0 will do for a parameter, which is only read) whose
    // value has size bytes. truncated may be null where a value never
    // outgrows the buffer (see bind).
    inline bind
    bind_value (char* buffer,
                std::size_t& size,
                std::size_t capacity = 0,
                bool* is_null = nullptr,
                bool* truncated = nullptr)
    {
      return bind {buffer, bind::text, &size, capacity, is_null, truncated};
    }

    inline bind
    bind_value (unsigned char* buffer,
                std::size_t& size,
                std::size_t capacity = 0,
                bool* is_null = nullptr,
                bool* truncated = nullptr)
    {
      return bind {buffer, bind::bytea, &size, capacity, is_null, truncated};
    }

    // The record of an int8[] parameter of the size values at ids. ids
    // may be null when size is 0 (the empty vector's data ()): the record
    // then points at a placeholder, so that it is still present.
    inline bind
    bind_array (long long* ids, std::size_t& size)
    {
      static long long none;
      return bind {ids != nullptr ? ids : &none, bind::int8_array, &size, 0,
                   nullptr, nullptr};
    }

    // An image: count records from bind on.
    struct binding: vesk::backend::image<pgsql::bind>
    {
      using image::image;
    };

    // The type OID that a bind type is sent as; 0 for array, whose type
    // its image names.
    VESK_PGSQL_EXPORT Oid
    type_oid (bind::buffer_type t);

    // Renumbers the $n markers of text (outside quoted strings, quoted
    // identifiers and comments) to $1, $2... in text order.
    VESK_PGSQL_EXPORT void
    renumber_markers (std::string& text);

    // Base of the statement classes: the processed text, its server-side
    // name and the parameters' images.
    class VESK_PGSQL_EXPORT statement:
      public vesk::backend::statement_impl<pgsql::connection, binding>
    {
    public:
      // Reports the deallocation; the server-side statement is deallocated
      // before the connection's next BEGIN (see deallocate_later).
      ~statement () override;

      // True when processing left nothing to run (a SELECT of no column, an
      // UPDATE of no column); such a statement is never sent.
      bool
      empty () const {return text_.empty ();}

      // The server-side name; empty for an unnamed statement.
      const std::string&
      name () const {return name_;}

    protected:
      // Binds and sends executions of its own, in a pipeline.
      friend class statement_queue;

      // Processes text by the kind's rules with the entries of proc when
      // proc is not null, then prepares it with the types of param's
      // present entries (param may be null: no parameters). Throws the
      // backend's exception when the server rejects the text; nothing is
      // left prepared then.
      statement (pgsql::connection& c,
                 const char* text,
                 statement_kind k,
                 const binding* proc,
                 bool optimize,
                 const binding* param);

      // Prepares the length bytes at text as they are.
      statement (pgsql::connection& c,
                 const char* text,
                 std::size_t length,
                 const binding* param);

      // Executes with the present entries of param (their current values)
      // and returns the result, whose status is PGRES_COMMAND_OK or
      // PGRES_TUPLES_OK; throws the translated error otherwise. Traced.
      result_ptr
      run ();

      // Fills the parameter arrays from param's images.
      void
      bind_param ();

      // Sends the execution without waiting (pipeline mode); false when
      // libpq could not queue it.
      bool
      send ();

      // Copies row of r into the present entries of b, in order. Returns
      // false when some text or bytea did not fit (its truncated flag is
      // set). With truncated_only, copies only the entries whose truncated
      // flag is set (after the caller grew them).
      bool
      read_row (const PGresult* r, int row, const binding& b,
                bool truncated_only = false);

      // Prepares the statement under a new name when it is not prepared in
      // the session's current generation.
      void
      ensure_prepared ();

      // Whether the failed result r says that the server no longer has the
      // statement or its plan is stale; marks it for a new preparation then.
      bool
      stale (const PGresult* r);

      std::string name_;
      const binding* param_;

    private:
      void
      init_params ();

      void
      prepare ();

      PGresult*
      execute_once ();

      // The execution with the connection's deferred BEGIN before it.
      PGresult*
      execute_with_begin ();

      bool named_;
      bool prepared_;
      std::size_t generation_;

      std::vector<Oid> types_;
      std::vector<const char*> values_;
      std::vector<int> lengths_;
      std::vector<int> formats_;
      std::vector<unsigned long long> scratch_; // network-order copies
      std::vector<std::string> wide_;           // array values
    };

    // Any statement text: DDL, a hand-written query, several parameters.
    class VESK_PGSQL_EXPORT generic_statement: public statement
    {
    public:
      generic_statement (pgsql::connection& c, const std::string& text,
                         binding* param = nullptr);

      generic_statement (pgsql::connection& c, const char* text,
                         binding* param = nullptr);

      generic_statement (pgsql::connection& c, const char* text,
                         std::size_t length, binding* param = nullptr);

      // Binds the parameters and runs the statement. Returns the number of
      // rows it returned when it is a query, else the number of rows it
      // changed.
      std::size_t
      execute ();
    };

    // A generated SELECT (or any query) read row by row into an image.
    class VESK_PGSQL_EXPORT select_statement: public statement
    {
    public:
      // With process, the text is a generated SELECT whose select-list
      // columns without a result entry are left out, together with the
      // JOINs that nothing uses (with optimize, also when every entry is
      // present). param may be null for a query without parameters.
      select_statement (pgsql::connection& c,
                        const std::string& text,
                        bool process,
                        bool optimize,
                        binding* param,
                        binding& result);

      select_statement (pgsql::connection& c,
                        const char* text,
                        bool process,
                        bool optimize,
                        binding* param,
                        binding& result);

      // A query given as it is.
      select_statement (pgsql::connection& c,
                        const std::string& text,
                        binding* param,
                        binding& result);

      ~select_statement () override;

      enum result
      {
        success,
        no_data,
        truncated
      };

      // Binds the parameters (reading their images now) and runs the
      // query. Without streaming the whole result is read into client
      // memory at once; with streaming the rows arrive one at a time
      // (libpq's single-row mode) and the connection can run nothing else
      // until they are all fetched or free_result () drained them.
      void
      execute (bool streaming = false);

      // Reads the next row into the result image. truncated: some text or
      // bytea was larger than its buffer; grow those and call refetch ().
      result
      fetch ();

      // Copies the truncated columns of the current row again (from the
      // result held in memory: no round trip).
      result
      refetch ();

      // Ends the query and frees its rows. Also done by execute ().
      void
      free_result ();

      // The number of columns of the rows that execute () returned, 0
      // before them or after free_result ().
      std::size_t
      columns () const;

      // The position, from 1, of the first of those columns whose type the
      // entry of result for it cannot read (fetch () would throw), or 0
      // when every present entry can read its column. The entries beyond
      // the columns are not looked at.
      std::size_t
      unreadable_column () const;

    private:
      void
      drain () noexcept;

      binding& result_;
      result_ptr rows_;
      int row_;
      int count_;
      bool streaming_;
      bool done_;

      // A streamed query's report, ended with the rows read when the last
      // row is read, the query ends or fails, or the statement goes.
      vesk::execution_trace trace_;
      std::size_t streamed_;
    };

    // A generated INSERT. Its text may end with a trailer that the
    // processing keeps: "ON CONFLICT (\"id\") DO NOTHING" makes an existing
    // primary key a false return instead of an error that aborts the
    // transaction, and "RETURNING \"id\"" reads generated values into the
    // returning image in the same round trip.
    class VESK_PGSQL_EXPORT insert_statement: public statement
    {
    public:
      // With process, the columns whose entries are absent are left out
      // (DEFAULT VALUES when none stays).
      insert_statement (pgsql::connection& c,
                        const std::string& text,
                        bool process,
                        binding& param,
                        binding* returning = nullptr);

      insert_statement (pgsql::connection& c,
                        const char* text,
                        bool process,
                        binding& param,
                        binding* returning = nullptr);

      // Inserts one row from the image. Returns false when the statement
      // inserted nothing (ON CONFLICT DO NOTHING found the key; the
      // transaction goes on). Every failure throws; without ON CONFLICT an
      // existing key is a vesk::pgsql::database_exception (23505) and the
      // transaction is aborted.
      bool
      execute ();

      // Bulk insert on libpq's pipeline mode: for i from 0 to n - 1,
      // fill (arg, i) loads element i into the image and the row is sent
      // without waiting for the previous ones' results (synchronised every
      // 1000 rows). An element that inserted nothing is recorded in mex at
      // its position as vesk::object_already_persistent. Any other failure
      // aborts the transaction on the server: it is recorded as fatal at its
      // position, no later element is run, mex.attempted () tells how far
      // it got, and the caller must roll back. A vesk::exception from fill
      // is recorded at the element, which is not sent, and the others go
      // on. Any other exception from fill, or one from the tracer, stops
      // the sending (that element is not sent): the rows sent before it
      // run to their end and the exception passes on, the connection out
      // of pipeline mode and usable. Returns the number of rows inserted.
      // mex is neither prepared nor thrown. The returning image is not
      // filled.
      std::size_t
      execute (std::size_t n,
               void (*fill) (void* arg, std::size_t i),
               void* arg,
               vesk::multiple_exceptions& mex);

      // The same with any callable taking the element's index.
      template <class F>
      std::size_t
      execute (std::size_t n, F&& fill, vesk::multiple_exceptions& mex)
      {
        return execute (n, vesk::backend::fill_function<F>,
                        vesk::backend::fill_argument (fill), mex);
      }

      // Rows per pipeline synchronisation.
      static const std::size_t batch_size = 1000;

    private:
      // The bulk insert's steps (bulk.cpp).
      class bulk_insert;

      binding* returning_;
    };

    // A generated UPDATE.
    class VESK_PGSQL_EXPORT update_statement: public statement
    {
    public:
      // With process, the assignments whose entries are absent are left
      // out; when none stays the statement is empty ().
      update_statement (pgsql::connection& c,
                        const std::string& text,
                        bool process,
                        binding& param);

      update_statement (pgsql::connection& c,
                        const char* text,
                        bool process,
                        binding& param);

      // The number of rows changed. An empty () statement changes nothing
      // and returns 0: a caller that treats 0 as "object not found" checks
      // empty () first.
      std::size_t
      execute ();
    };

    // A generated DELETE.
    class VESK_PGSQL_EXPORT delete_statement: public statement
    {
    public:
      delete_statement (pgsql::connection& c,
                        const std::string& text,
                        binding& param);

      delete_statement (pgsql::connection& c,
                        const char* text,
                        binding& param);

      // The number of rows deleted.
      std::size_t
      execute ();
    };

    // Bulk load without a per-row outcome, for loads that need none (an
    // import into an empty table, say): COPY target FROM STDIN in
    // PostgreSQL's binary format, several times faster than the pipelined
    // insert. target names the table and its columns in the order of
    // image's present entries ("\"person\" (\"id\", \"name\")"). For i
    // from 0 to n - 1, fill (arg, i) loads element i into image, which is
    // encoded as one row. One failure (a duplicate key, a violated check)
    // fails the whole COPY, loading nothing, and aborts the transaction;
    // what fill throws ends the COPY the same way and passes on. Returns
    // the number of rows loaded. Traced as the COPY statement's text.
    VESK_PGSQL_EXPORT std::size_t
    copy_in (pgsql::connection& c,
             const std::string& target,
             const binding& image,
             std::size_t n,
             void (*fill) (void* arg, std::size_t i),
             void* arg);

    template <class F>
    inline std::size_t
    copy_in (pgsql::connection& c,
             const std::string& target,
             const binding& image,
             std::size_t n,
             F&& fill)
    {
      return copy_in (c, target, image, n, vesk::backend::fill_function<F>,
                      vesk::backend::fill_argument (fill));
    }
  }
}

#endif // VESK_PGSQL_STATEMENT_HPP
