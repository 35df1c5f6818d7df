// Prepared statements on sqlite3_stmt, one class per kind of generated
// statement.
//
// Values travel through arrays of bind records (an "image"): a record's
// first member is the data pointer, which the statement processors of
// vesk::statement read, so a record whose buffer is null is an absent entry
// and its column disappears from the generated text:
//
//   long long id; char name[64]; std::size_t name_size; bool name_null;
//   vesk::sqlite::bind p[2] = {
//     vesk::sqlite::bind_value (id),
//     vesk::sqlite::bind_value (name, name_size, sizeof (name), &name_null)};
//   vesk::sqlite::binding pb (p, 2);
//   vesk::sqlite::insert_statement st (c, "INSERT INTO \"person\"\n"
//                                         "(\"id\",\n\"name\")\n"
//                                         "VALUES\n(?,\n?)", true, pb);
//   st.execute ();
//
// A statement belongs to the connection it was prepared on, is used by that
// connection's thread, and must neither outlive it nor be used once the
// connection went back to its pool (hold the connection while using it). Every statement reports its
// preparation, each execution and its deallocation to the tracer in effect
// (the transaction's, else the connection's, else the database's).
#ifndef VESK_SQLITE_STATEMENT_HPP
#define VESK_SQLITE_STATEMENT_HPP

#include <cstddef>
#include <string>

#include <sqlite3.h>

#include <vesk/backend/statement-kit.hpp>
#include <vesk/exceptions.hpp>
#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

#include <vesk/sqlite/connection.hpp>
#include <vesk/sqlite/details/export.hpp>
#include <vesk/sqlite/forward.hpp>

namespace vesk
{
  namespace sqlite
  {
    // One value of an image. For parameters (input) the buffer holds the
    // value; for results (output) it receives it.
    struct bind
    {
      enum buffer_type
      {
        integer, // long long
        real,    // double
        text,    // char[]: UTF-8, no terminating zero needed
        blob,    // unsigned char[] (or any bytes)
        boolean  // bool, stored as 0 or 1
      };

      // Must stay the first member. Null: the entry is absent (left out of
      // the processed text and of the binding).
      void* buffer;
      buffer_type type;

      // text and blob: the number of bytes in (input) or the value's size
      // (output; also when it did not fit).
      std::size_t* size;

      // text and blob output: the buffer's size in bytes.
      std::size_t capacity;

      // Input: bind NULL when *is_null is true. Output: set to whether the
      // column is NULL. May be null for a value that is never NULL (output:
      // a NULL then reads as 0 or as the empty value).
      bool* is_null;

      // text and blob output: set when the value was larger than capacity
      // (nothing was copied then; *size tells the size needed).
      bool* truncated;
    };

    // The record of a value, its type following the value's C++ type:
    // long long, double and bool are integer, real and boolean. is_null
    // may be null for a value that is never NULL.
    inline bind
    bind_value (long long& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::integer, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (double& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::real, nullptr, 0, is_null, nullptr};
    }

    inline bind
    bind_value (bool& v, bool* is_null = nullptr)
    {
      return bind {&v, bind::boolean, nullptr, 0, is_null, nullptr};
    }

    // The record of a text (char) or blob (unsigned char) buffer of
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
      return bind {buffer, bind::blob, &size, capacity, is_null, truncated};
    }

    // An image: count records from bind on.
    struct binding: vesk::backend::image<sqlite::bind>
    {
      using image::image;
    };

    // Base of the statement classes: the processed text, its sqlite3_stmt
    // and the binding of images to it.
    class VESK_SQLITE_EXPORT statement:
      public vesk::backend::statement_impl<sqlite::connection, binding>
    {
    public:
      // Reports the deallocation and finalizes the statement.
      ~statement () override;

      // True when processing left nothing to run (a SELECT of no column, an
      // UPDATE of no column); such a statement has no sqlite3_stmt.
      bool
      empty () const {return stmt_ == nullptr;}

      sqlite3_stmt*
      handle () const {return stmt_;}

    protected:
      // Prepares text, first processing it by the kind's rules with the
      // entries of proc when proc is not null. Throws the backend's
      // exception when SQLite rejects the text; nothing is left prepared
      // then.
      statement (sqlite::connection& c,
                 const char* text,
                 statement_kind k,
                 const binding* proc,
                 bool optimize);

      // Prepares the length bytes at text as they are.
      statement (sqlite::connection& c, const char* text, std::size_t length);

      // Binds the present entries of b to the parameters, in order.
      void
      bind_param (const binding& b);

      // Copies the current row's columns into the present entries of b, in
      // order. Returns false when some text or blob did not fit (its
      // truncated flag is set). With truncated_only, copies only the
      // entries whose truncated flag is set (after the caller grew them).
      bool
      bind_result (const binding& b, bool truncated_only = false);

      // sqlite3_step; on failure resets the statement and throws the
      // translated error. Returns SQLITE_ROW or SQLITE_DONE.
      int
      step ();

      // Binds param (when not null), reports the execution (its start and
      // its end) and steps the statement to its end. Returns the number of
      // rows it returned when it returns columns, else the number of rows
      // it changed; 0 for an empty () statement, which runs nothing.
      std::size_t
      run (const binding* param);

      void
      reset () {sqlite3_reset (stmt_);}

      sqlite3_stmt* stmt_;

    private:
      void
      prepare ();
    };

    // Any statement text: DDL, a hand-written query, several parameters.
    class VESK_SQLITE_EXPORT generic_statement: public statement
    {
    public:
      generic_statement (sqlite::connection& c, const std::string& text,
                         binding* param = nullptr);

      generic_statement (sqlite::connection& c, const char* text,
                         binding* param = nullptr);

      generic_statement (sqlite::connection& c, const char* text,
                         std::size_t length, binding* param = nullptr);

      // Binds the parameters and runs the statement to its end. Returns the
      // number of rows it returned when it is a query, else the number of
      // rows it changed.
      std::size_t
      execute ();

    private:
      binding* param_;
    };

    // A generated SELECT (or any query) read row by row into an image.
    class VESK_SQLITE_EXPORT select_statement: public statement
    {
    public:
      // With process, the text is a generated SELECT whose select-list
      // columns without a result entry are left out, together with the
      // JOINs that nothing uses (with optimize, also when every entry is
      // present). param may be null for a query without parameters.
      select_statement (sqlite::connection& c,
                        const std::string& text,
                        bool process,
                        bool optimize,
                        binding* param,
                        binding& result);

      select_statement (sqlite::connection& c,
                        const char* text,
                        bool process,
                        bool optimize,
                        binding* param,
                        binding& result);

      // A query given as it is.
      select_statement (sqlite::connection& c,
                        const std::string& text,
                        binding* param,
                        binding& result);

      enum result
      {
        success,
        no_data,
        truncated
      };

      // Binds the parameters (reading their images now) and makes the
      // statement ready to fetch from the first row.
      void
      execute ();

      // Reads the next row into the result image. truncated: some text or
      // blob was larger than its buffer; grow those and call refetch ().
      result
      fetch ();

      // Copies the truncated columns of the current row again.
      result
      refetch ();

      // Ends the query, releasing its read lock. Also done by execute ().
      void
      free_result ();

      // Reports a query still being read as ended.
      ~select_statement () override;

    private:
      binding* param_;
      binding& result_;
      bool done_;

      // The execution's report, ended with the rows read when the last row
      // is read, the query ends or fails, or the statement goes.
      vesk::execution_trace trace_;
      std::size_t rows_;
    };

    // A generated INSERT.
    class VESK_SQLITE_EXPORT insert_statement: public statement
    {
    public:
      // With process, the columns whose entries are absent are left out
      // (DEFAULT VALUES when none stays).
      insert_statement (sqlite::connection& c,
                        const std::string& text,
                        bool process,
                        binding& param);

      insert_statement (sqlite::connection& c,
                        const char* text,
                        bool process,
                        binding& param);

      // Inserts one row from the image. Returns false, changing nothing,
      // when a row with that primary key exists already (the caller's
      // vesk::object_already_persistent); every other failure throws.
      bool
      execute ();

      // The rowid of the row inserted last on the connection.
      long long
      id ();

      // Bulk insert. For i from 0 to n - 1: fill (arg, i) loads element i
      // into the image, then the row is inserted. A failure of one element
      // is recorded in mex at position i (an existing primary key as
      // vesk::object_already_persistent) and the others go on; vesk::timeout
      // and vesk::deadlock are recorded as fatal and stop the run. Returns
      // the number of rows inserted. mex is neither prepared nor thrown.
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

    private:
      binding& param_;
    };

    // A generated UPDATE.
    class VESK_SQLITE_EXPORT update_statement: public statement
    {
    public:
      // With process, the assignments whose entries are absent are left
      // out; when none stays the statement is empty ().
      update_statement (sqlite::connection& c,
                        const std::string& text,
                        bool process,
                        binding& param);

      update_statement (sqlite::connection& c,
                        const char* text,
                        bool process,
                        binding& param);

      // The number of rows changed. An empty () statement changes nothing
      // and returns 0: a caller that treats 0 as "object not found" checks
      // empty () first.
      std::size_t
      execute ();

    private:
      binding& param_;
    };

    // A generated DELETE.
    class VESK_SQLITE_EXPORT delete_statement: public statement
    {
    public:
      delete_statement (sqlite::connection& c,
                        const std::string& text,
                        binding& param);

      delete_statement (sqlite::connection& c,
                        const char* text,
                        binding& param);

      // The number of rows deleted.
      std::size_t
      execute ();

    private:
      binding& param_;
    };
  }
}

#endif // VESK_SQLITE_STATEMENT_HPP
