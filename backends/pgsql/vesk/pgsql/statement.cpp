// The statements: preparation, execution, binding and reading of rows.
// The wire codecs are in wire.cpp, the bulk insert in bulk.cpp, COPY in
// copy.cpp.
#include <vesk/pgsql/statement.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vesk/details/assert.hpp>
#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/details/pipeline.hpp>
#include <vesk/pgsql/details/wire.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    using namespace wire;

    namespace
    {
      // Whether a parameter's entry is bound. An array is a value even
      // with no element, where an empty vector leaves its buffer null: it
      // is sent as the empty array, never dropped or left at the previous
      // execution's elements.
      bool
      present (const bind& b)
      {
        return b.buffer != nullptr || b.type == bind::int8_array;
      }

      // The column comes in counted from 0 and is reported from 1: index 2 reads as "result column
      // 3".
      [[noreturn]] void
      unreadable (int column, Oid t, const std::string& text)
      {
        throw database_exception (
          "", "result column " + std::to_string (column + 1) +
                " has type OID " + std::to_string (t) +
                ", which its bind type cannot read (cast it in the query)",
          "", "", "", "", "", text);
      }

      bool
      ident_char (char c)
      {
        // Bytes from 0x80 up count as letters, as in the server's lexer, so a UTF-8 name is not
        // cut in the middle.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               static_cast<unsigned char> (c) >= 0x80;
      }

      bool
      stale_statement (const PGresult* r)
      {
        const char* s (PQresultErrorField (r, PG_DIAG_SQLSTATE));
        // An error made by libpq itself, or a null result, has no SQLSTATE and says nothing about
        // the statement.
        if (s == nullptr)
          return false;

        // SQLSTATE 26000: the session has no prepared statement of that name.
        if (std::strcmp (s, "26000") == 0)
          return true;

        // Recognised by the reporting routine, never by the (localised)
        // message.
        const char* f (PQresultErrorField (r, PG_DIAG_SOURCE_FUNCTION));
        // 0A000 covers every unsupported feature, so the routine name is needed to single out a
        // cached plan whose result type changed.
        return std::strcmp (s, "0A000") == 0 && f != nullptr &&
               std::strcmp (f, "RevalidateCachedQuery") == 0;
      }
    }

    // Numbers the markers 1, 2, 3 in order of appearance, whatever they were: "a = $3 AND b = $7"
    // becomes "a = $1 AND b = $2". A repeated marker gets a new number each time, so parameters
    // are matched by position. Quoted text, comments and dollar-quoted strings are copied
    // unchanged.
    void
    renumber_markers (std::string& s)
    {
      std::string r;
      r.reserve (s.size ());
      std::size_t k (0), i (0), n (s.size ());

      while (i != n)
      {
        char c (s[i]);

        if (c == '\'' || c == '"')
        {
          // A doubled quote inside ends and reopens: the same bytes.
          std::size_t e (s.find (c, i + 1));
          // An unterminated quote takes the rest of the text, and the server gets to report it.
          e = e == std::string::npos ? n : e + 1;
          r.append (s, i, e - i);
          i = e;
        }
        else if (c == '-' && i + 1 != n && s[i + 1] == '-')
        {
          std::size_t e (s.find ('\n', i));
          e = e == std::string::npos ? n : e;
          r.append (s, i, e - i);
          i = e;
        }
        else if (c == '/' && i + 1 != n && s[i + 1] == '*')
        {
          std::size_t e (s.find ("*/", i + 2));
          e = e == std::string::npos ? n : e + 2;
          r.append (s, i, e - i);
          i = e;
        }
        else if (c == '$' && (i == 0 || !ident_char (s[i - 1])))
        {
          // A dollar sign reaches this branch just when no identifier character precedes it: in
          // tab$1 it belongs to the name and is copied as it is.
          std::size_t j (i + 1);
          if (j != n && s[j] >= '0' && s[j] <= '9')
          {
            // Skips the whole old number, so that $12 is replaced as one marker and leaves no
            // stray 2.
            while (j != n && s[j] >= '0' && s[j] <= '9')
              ++j;
            r += '$';
            r += std::to_string (++k);
            i = j;
          }
          else
          {
            // A dollar-quoted string: $tag$ ... $tag$.
            while (j != n && s[j] != '$' && ident_char (s[j]))
              ++j;
            if (j != n && s[j] == '$')
            {
              // The tag includes both dollar signs, "$$" being the shortest. In $fn$ SELECT $1
              // $fn$ the search finds the second $fn$, and the $1 between them keeps its number.
              std::string tag (s, i, j + 1 - i);
              std::size_t e (s.find (tag, j + 1));
              e = e == std::string::npos ? n : e + tag.size ();
              r.append (s, i, e - i);
              i = e;
            }
            else
            {
              r += c;
              ++i;
            }
          }
        }
        else
        {
          r += c;
          ++i;
        }
      }

      s.swap (r);
    }

    // statement
    //
    statement::
    statement (pgsql::connection& c,
               const char* text,
               statement_kind k,
               const binding* proc,
               bool optimize,
               const binding* param)
        : statement_impl (c, text, k, proc, optimize, '$', &renumber_markers),
          param_ (param), named_ (c.database ().named_statements ()),
          prepared_ (false), generation_ (0)
    {
      // The parameter types must be known before prepare, which sends them to the server.
      init_params ();

      // An empty text is legitimate: nothing is prepared, and an execute that tests for it returns
      // without a round trip.
      if (!text_.empty ())
        prepare ();
    }

    // Takes the text without passing renumber_markers on, so its markers should already count from
    // $1 in the order of the bound parameters.
    statement::
    statement (pgsql::connection& c,
               const char* text,
               std::size_t length,
               const binding* param)
        : statement_impl (c, std::string (text, length)), param_ (param),
          named_ (c.database ().named_statements ()), prepared_ (false),
          generation_ (0)
    {
      init_params ();

      if (!text_.empty ())
        prepare ();
    }

    // Entries that are not present take no parameter number: with {id, unbound, name}, id is $1
    // and name is $2. bind_param walks the binding by the same test, so which entries are present
    // must not change after construction, or its index would no longer fit these vectors.
    void statement::
    init_params ()
    {
      if (param_ == nullptr)
        return;

      for (const bind* p (param_->bind), *e (p + param_->count); p != e; ++p)
        if (present (*p))
          types_.push_back (wire::parameter_oid (*p));

      std::size_t n (types_.size ());
      values_.assign (n, nullptr);
      lengths_.assign (n, 0);
      // Format 1 is libpq's binary format, used for all parameters.
      formats_.assign (n, 1);
      // Each parameter has its own scratch_ slot and wide_ entry for encode_value to work in.
      scratch_.assign (n, 0);
      wide_.resize (n);
    }

    // Also called again by ensure_prepared when the session has lost the statement. For an unnamed
    // statement nothing is sent, but a tracer is still told.
    void statement::
    prepare ()
    {
      if (named_)
      {
        std::string name (conn_.statement_name ());

        result_ptr r (exec_result (
          conn_, PQsendPrepare (conn_.handle (), name.c_str (), text_.c_str (),
                                static_cast<int> (types_.size ()),
                                types_.empty () ? nullptr : types_.data ())));
        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
          translate_error (conn_, r.get (), text_.c_str ());

        // The new name is taken over after the server has accepted it, so a refusal leaves the
        // members unchanged.
        name_.swap (name);
        prepared_ = true;
        // Ties the name to this session; ensure_prepared and the destructor compare the number
        // before relying on it.
        generation_ = conn_.generation ();
      }

      if (vesk::tracer* t = conn_.tracer_in_effect ())
      {
        try
        {
          t->prepare (conn_, *this);
        }
        catch (...)
        {
          // As if the preparation had failed: nothing stays behind.
          if (prepared_)
            conn_.deallocate_later (name_);
          prepared_ = false;
          throw;
        }
      }
    }

    // Costs no round trip while the statement is unnamed, or is prepared in the connection's
    // current generation.
    void statement::
    ensure_prepared ()
    {
      // The database went over to unnamed statements (a pooler's sessions
      // did not keep ours): the name is left to the session that has it.
      if (named_ && !conn_.database ().named_statements ())
      {
        // Nothing sets this back to true: from here on send passes the full text at each
        // execution.
        named_ = false;
        prepared_ = false;
        return;
      }

      if (named_ && (!prepared_ || generation_ != conn_.generation ()))
      {
        // Cleared first, so that a failing prepare leaves the statement marked as not prepared.
        prepared_ = false;
        prepare ();
      }
    }

    statement::
    ~statement ()
    {
      // The constructors did not prepare an empty statement or report it to a tracer, so there is
      // nothing to undo.
      if (text_.empty ())
        return;

      try
      {
        if (vesk::tracer* t = conn_.tracer_in_effect ())
          t->deallocate (conn_, *this);

        // In a later generation the name is not this session's to free. The connection is handed
        // the name, as a destructor may run while a failure is being unwound.
        if (prepared_ && generation_ == conn_.generation ())
          conn_.deallocate_later (name_);
      }
      catch (...)
      {
        // Neither a tracer nor a full heap can keep the statement.
      }
    }

    // Encodes the values the image holds at this moment; changes made to it afterwards are not
    // seen until the next call. It must run before send, which passes values_ and lengths_ to
    // libpq.
    void statement::
    bind_param ()
    {
      if (param_ == nullptr)
        return;

      std::size_t i (0);
      for (const bind* p (param_->bind), *e (p + param_->count); p != e; ++p)
      {
        if (!present (*p))
          continue;

        encode_value (*p, reinterpret_cast<char*> (&scratch_[i]), wide_[i],
                      values_[i], lengths_[i]);
        ++i;
      }
    }

    // Needs bind_param and ensure_prepared to have run. The raw pointer returned is owned by the
    // caller.
    PGresult* statement::
    execute_once ()
    {
      return exec_result (conn_, send ()).release ();
    }

    PGresult* statement::
    execute_with_begin ()
    {
      // BEGIN and the statement in one pipeline: one round trip.
      PGconn* h (conn_.handle ());
      const char* begin (conn_.begin_pending ());
      // From here on the BEGIN counts as sent, so a later statement does not open the transaction
      // a second time.
      conn_.drop_begin ();

      bool ok;
      result_ptr b, r;
      {
        pipeline_mode mode (conn_, begin);

        // Stops at the first call that fails. The synchronisation marks the end of the pipeline
        // and makes the server answer.
        ok = PQsendQueryParams (h, begin, 0, nullptr, nullptr, nullptr,
                                nullptr, 0) != 0 &&
             send () && PQpipelineSync (h) != 0;
        if (ok)
        {
          // Results come in the order of sending: the BEGIN's, then the statement's.
          b = next_query_result (conn_);
          r = next_query_result (conn_);
          // The synchronisation's own result.
          result_ptr sync (next_result (conn_));
          // Pipeline mode can be left just when nothing is outstanding, hence after the
          // synchronisation's result.
          ok = PQresultStatus (sync.get ()) == PGRES_PIPELINE_SYNC &&
               mode.leave ();
        }
      }

      if (!ok || PQstatus (h) == CONNECTION_BAD)
        translate_error (conn_, r ? r.get () : b.get (), text_.c_str ());

      // Tested before the statement's result is handed back: after a failed BEGIN that result says
      // no more than that the pipeline was aborted. An error of the statement itself is returned,
      // and run deals with it.
      if (PQresultStatus (b.get ()) != PGRES_COMMAND_OK)
        translate_error (conn_, b.get (), begin);

      return r.release ();
    }

    // Sends without reading a result. The last argument, 1, asks for binary results, which
    // read_row depends on.
    bool statement::
    send ()
    {
      int n (static_cast<int> (types_.size ()));
      const char* const* v (n != 0 ? values_.data () : nullptr);
      const int* l (n != 0 ? lengths_.data () : nullptr);
      const int* f (n != 0 ? formats_.data () : nullptr);

      return named_
        ? PQsendQueryPrepared (conn_.handle (), name_.c_str (), n, v, l, f,
                               1) != 0
        : PQsendQueryParams (conn_.handle (), text_.c_str (), n,
                             n != 0 ? types_.data () : nullptr, v, l, f,
                             1) != 0;
    }

    // Returns true when preparing again may help, and then marks the statement so that
    // ensure_prepared does it. An unnamed statement or a lost connection gains nothing from that.
    bool statement::
    stale (const PGresult* r)
    {
      if (!named_ || PQstatus (conn_.handle ()) != CONNECTION_OK ||
          !stale_statement (r))
        return false;

      // A statement that a schema change invalidated still exists under
      // its name; one that the session lost does not.
      const char* s (PQresultErrorField (r, PG_DIAG_SQLSTATE));
      if (std::strcmp (s, "0A000") == 0)
        conn_.deallocate_later (name_);

      prepared_ = false;
      return true;
    }

    // The common path of statements whose result is read as a whole. What it returns is a
    // successful command or a set of rows; other outcomes go to translate_error.
    result_ptr statement::
    run ()
    {
      if (conn_.broken ())
        translate_broken (conn_, text_.c_str ());
      conn_.flush_held ();

      bind_param ();

      vesk::execution_trace trace;
      trace_execute (trace);

      result_ptr r;
      ExecStatusType s;
      try
      {
        // Taken before execution, because the statement changes the status. True means that no
        // transaction is open or about to be, so a failure undoes nothing but the statement
        // itself.
        bool idle (PQtransactionStatus (conn_.handle ()) == PQTRANS_IDLE &&
                   conn_.begin_pending () == nullptr);
        ensure_prepared ();

        // A deferred BEGIN shares the statement's round trip; otherwise the statement goes alone.
        r.reset (conn_.begin_pending () != nullptr ? execute_with_begin ()
                                                   : execute_once ());
        s = PQresultStatus (r.get ());

        // Outside a transaction nothing was aborted: prepare and run again.
        if (s == PGRES_FATAL_ERROR && stale (r.get ()) && idle)
        {
          // stale has cleared prepared_, so this prepares under a new name. No BEGIN can be
          // pending when idle is true, which is why execute_once suffices. There is one retry; a
          // second failure is reported.
          ensure_prepared ();
          r.reset (execute_once ());
          s = PQresultStatus (r.get ());
        }

        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        {
          if (s == PGRES_FATAL_ERROR)
            stale (r.get ());
          translate_error (conn_, r.get (), text_.c_str ());
        }
      }
      catch (...)
      {
        trace.fail ();
        throw;
      }

      // The whole result is in client memory: the execution is over.
      if (trace.running ())
      {
        // A query counts the rows it returned, another command the rows it affected. PQcmdTuples
        // is an empty string for commands without a count, which strtoull turns into 0.
        bool query (s == PGRES_TUPLES_OK);
        trace.finish (query ? static_cast<std::size_t> (PQntuples (r.get ()))
                            : std::strtoull (PQcmdTuples (r.get ()), nullptr,
                                             10),
                      query);
      }

      return r;
    }

    // Stores one row in the bound buffers and returns false when some value did not fit. Entries
    // without a buffer have no column: with {id, unbound, name}, name is read from column 1. With
    // truncated_only, just the entries flagged as truncated are read again.
    bool statement::
    read_row (const PGresult* r, int row, const binding& b,
              bool truncated_only)
    {
      bool ok (true);
      int col (0);

      for (const bind* p (b.bind), *end (b.bind + b.count); p != end; ++p)
      {
        if (p->buffer == nullptr)
          continue;

        // Advanced before the next test, so that an entry skipped there still uses up its column.
        int c (col++);

        if (truncated_only && (p->truncated == nullptr || !*p->truncated))
          continue;

        bool null (PQgetisnull (r, row, c) != 0);
        if (p->is_null != nullptr)
          *p->is_null = null;

        Oid t (PQftype (r, c));
        // A NULL is read as zero bytes, so the buffer ends up with zero or an empty value even
        // when the bind has no is_null to set.
        const char* v (null ? "" : PQgetvalue (r, row, c));
        int n (null ? 0 : PQgetlength (r, row, c));

        // The column of the bind's own type: the common case of generated
        // statements, without the conversions below.
        if (!null)
        {
          // Binary values arrive most significant byte first: the bytes 0 0 0 0 0 0 1 2 give 258.
          if (p->type == bind::int8 && t == oid_int8 && n == 8)
          {
            *static_cast<long long*> (p->buffer) =
              static_cast<long long> (get_be (v, 8));
            continue;
          }

          if (p->type == bind::float8 && t == oid_float8 && n == 8)
          {
            // The eight bytes are the double's bit pattern, so they are copied and not converted
            // as a number.
            std::uint64_t x (get_be (v, 8));
            std::memcpy (p->buffer, &x, 8);
            continue;
          }
        }

        switch (p->type)
        {
        case bind::boolean:
        case bind::int2:
        case bind::int4:
        case bind::int8:
          {
            long long x (0);
            // The column's type decides how the bytes are read, so an int8 bind can take a
            // narrower integer column.
            if (!null && !read_integer (t, v, n, x))
              unreadable (c, t, text_);

            switch (p->type)
            {
            case bind::boolean:
              *static_cast<bool*> (p->buffer) = x != 0;
              break;
            case bind::int2:
              *static_cast<short*> (p->buffer) = static_cast<short> (x);
              break;
            case bind::int4:
              *static_cast<int*> (p->buffer) = static_cast<int> (x);
              break;
            default:
              *static_cast<long long*> (p->buffer) = x;
              break;
            }
            break;
          }
        case bind::float4:
        case bind::float8:
          {
            double x (0);
            if (!null && !read_real (t, v, n, x))
              unreadable (c, t, text_);

            if (p->type == bind::float4)
              *static_cast<float*> (p->buffer) = static_cast<float> (x);
            else
              *static_cast<double*> (p->buffer) = x;
            break;
          }
        case bind::timestamptz:
        case bind::time:
        case bind::date:
          {
            // Only the column of the type itself: an integer of another
            // meaning must not read as a point in time.
            int width (p->type == bind::date ? 4 : 8);
            // A NULL passes whatever the column's type, since there are no bytes to misread.
            if (!null && (t != type_oid (p->type) || n != width))
              unreadable (c, t, text_);

            // A date is a signed 32-bit number of days from 2000-01-01. Going through 32 bits
            // keeps the sign: FF FF FF FF is -1, the day before, and not 4294967295.
            std::uint64_t x (null ? 0 : get_be (v, width));
            if (p->type == bind::date)
              *static_cast<int*> (p->buffer) =
                static_cast<std::int32_t> (static_cast<std::uint32_t> (x));
            else
              *static_cast<long long*> (p->buffer) =
                static_cast<long long> (x);
            break;
          }
        case bind::int8_array:
        case bind::array:
          // Arrays are bound as parameters and cannot be read from a result. The call does not
          // return, so nothing falls through to the next case.
          unreadable (c, t, text_);
        case bind::text:
        case bind::bytea:
        case bind::uuid:
        case bind::numeric:
        case bind::jsonb:
          {
            // Text and bytea binds take the text-like column types, and bytea its own as well; the
            // others must match exactly, because their binary forms differ.
            bool readable (
              p->type == bind::text || p->type == bind::bytea
                ? text_like (t) || (p->type == bind::bytea && t == oid_bytea)
                : t == type_oid (p->type));
            if (!null && !readable)
              unreadable (c, t, text_);

            // A value that does not fit does not end the loop: the remaining columns are still
            // read, and refetch can then repeat just the truncated ones.
            if (!vesk::backend::copy_bytes (*p, v,
                                            static_cast<std::size_t> (n)))
              ok = false;
            break;
          }
        }
      }

      return ok;
    }

    // generic_statement
    //
    generic_statement::
    generic_statement (pgsql::connection& c, const std::string& text,
                       binding* param)
        : statement (c, text.c_str (), text.size (), param)
    {
    }

    generic_statement::
    generic_statement (pgsql::connection& c, const char* text,
                       binding* param)
        : statement (c, text, std::strlen (text), param)
    {
    }

    generic_statement::
    generic_statement (pgsql::connection& c, const char* text,
                       std::size_t length, binding* param)
        : statement (c, text, length, param)
    {
    }

    // Returns the rows of a query, or the number of rows a command affected.
    std::size_t generic_statement::
    execute ()
    {
      if (empty ())
        return 0;

      result_ptr r (run ());
      if (PQresultStatus (r.get ()) == PGRES_TUPLES_OK)
        return static_cast<std::size_t> (PQntuples (r.get ()));

      const char* n (PQcmdTuples (r.get ()));
      // A command such as CREATE TABLE has an empty count, on which stoull would throw.
      return *n != '\0' ? std::stoull (n) : 0;
    }

    // select_statement
    //
    select_statement::
    select_statement (pgsql::connection& c,
                      const std::string& text,
                      bool process,
                      bool optimize,
                      binding* param,
                      binding& result)
        : select_statement (c, text.c_str (), process, optimize, param,
                            result)
    {
    }

    select_statement::
    select_statement (pgsql::connection& c,
                      const char* text,
                      bool process,
                      bool optimize,
                      binding* param,
                      binding& result)
        : statement (c, text, statement_select, process ? &result : nullptr,
                     optimize, param),
          result_ (result), row_ (0), count_ (0), streaming_ (false),
          done_ (true), streamed_ (0)
    {
    }

    // With done_ true from the start, a fetch before the first execute returns no_data.
    select_statement::
    select_statement (pgsql::connection& c,
                      const std::string& text,
                      binding* param,
                      binding& result)
        : statement (c, text.c_str (), text.size (), param),
          result_ (result), row_ (0), count_ (0), streaming_ (false),
          done_ (true), streamed_ (0)
    {
    }

    select_statement::
    ~select_statement ()
    {
      // Abandoning a streamed result halfway is allowed: its remaining rows are read off the
      // connection here.
      free_result ();
    }

    std::size_t select_statement::
    columns () const
    {
      return rows_ != nullptr ? static_cast<std::size_t> (PQnfields (
                                  rows_.get ()))
                              : 0;
    }

    // Returns the position, counted from 1, of the first column its bind cannot read, or 0 when
    // there is none. It needs a current result: without one there are no columns and the answer is
    // 0. Unlike read_row it also objects to a wrong type whose value happens to be NULL.
    std::size_t select_statement::
    unreadable_column () const
    {
      int n (static_cast<int> (columns ()));
      int c (0);
      for (const bind* p (result_.bind), *end (result_.bind + result_.count);
           p != end && c != n; ++p)
      {
        if (p->buffer == nullptr)
          continue;

        // What read_row reads, by the column's type alone.
        Oid t (PQftype (rows_.get (), c++));
        bool ok (false);
        switch (p->type)
        {
        case bind::boolean:
        case bind::int2:
        case bind::int4:
        case bind::int8:
        case bind::float4:
        case bind::float8:
          // Integer and floating binds both take the integer types and OID. Beyond that a floating
          // bind takes floating columns, and an integer bind takes boolean.
          ok = t == oid_int2 || t == oid_int4 || t == oid_int8 ||
               t == oid_oid ||
               (p->type == bind::float4 || p->type == bind::float8
                  ? t == oid_float4 || t == oid_float8
                  : t == oid_bool);
          break;
        case bind::int8_array:
          break;
        case bind::text:
          ok = text_like (t);
          break;
        case bind::bytea:
          ok = text_like (t) || t == oid_bytea;
          break;
        default:
          ok = t == type_oid (p->type);
          break;
        }
        // c has already moved past the column: a mismatch at index 1 leaves it at 2, the position
        // to return.
        if (!ok)
          return static_cast<std::size_t> (c);
      }
      return 0;
    }

    void select_statement::
    drain () noexcept
    {
      // The rest of a streamed result must be read before the connection
      // can run anything else.
      while (PGresult* r = next_result (conn_))
        PQclear (r);
    }

    // Buffered, the result is in memory when this returns. Streaming, the statement has just been
    // sent: its errors may surface in fetch, and the connection stays occupied until the rows are
    // read or freed.
    void select_statement::
    execute (bool streaming)
    {
      if (empty ())
        return;

      // Ends a previous execution first; the rest of an earlier stream would otherwise be in the
      // way.
      free_result ();

      if (!streaming)
      {
        rows_ = run ();
        row_ = 0;
        count_ = PQntuples (rows_.get ());
        streaming_ = false;
        done_ = false;
        return;
      }

      if (conn_.broken ())
        translate_broken (conn_, text_.c_str ());
      conn_.flush_held ();

      bind_param ();
      trace_execute (trace_);
      streamed_ = 0;

      try
      {
        ensure_prepared ();
        // Unlike run, this path sends a deferred BEGIN ahead, separately from the query.
        conn_.send_begin ();

        if (!send ())
          translate_error (conn_, nullptr, text_.c_str ());

        // libpq accepts this just after the query was sent, before a result is read.
        if (!PQsetSingleRowMode (conn_.handle ()))
        {
          // The query is already under way, so its results are discarded before the failure is
          // reported.
          drain ();
          translate_error (conn_, nullptr, text_.c_str ());
        }
      }
      catch (...)
      {
        trace_.fail ();
        throw;
      }

      // Set once sending has succeeded. After an exception above, done_ is still true from
      // free_result, so fetch returns no_data and nothing is drained.
      streaming_ = true;
      done_ = false;
    }

    select_statement::result select_statement::
    fetch ()
    {
      if (done_)
        return no_data;

      if (!streaming_)
      {
        // Past the last row the result is freed, and further calls end at the done_ test above.
        if (row_ == count_)
        {
          free_result ();
          return no_data;
        }

        return read_row (rows_.get (), row_++, result_) ? success : truncated;
      }

      // Replaces the previous row, so a streamed result keeps one row in memory at a time.
      rows_.reset (next_result (conn_));
      switch (PQresultStatus (rows_.get ()))
      {
      case PGRES_SINGLE_TUPLE:
        ++streamed_;
        return read_row (rows_.get (), 0, result_) ? success : truncated;
      case PGRES_TUPLES_OK:
        // The end: a result of no rows, then none.
        free_result ();
        return no_data;
      default:
        {
          // Moved out because drain and the error report still follow. A null result, as after a
          // lost connection, also lands here: libpq gives it the status PGRES_FATAL_ERROR. Rows
          // fetched earlier have already reached the caller.
          result_ptr e (std::move (rows_));
          drain ();
          done_ = true;
          // There is no retry while streaming, but the next execution will prepare the statement
          // again.
          if (PQresultStatus (e.get ()) == PGRES_FATAL_ERROR)
            stale (e.get ());
          try
          {
            translate_error (conn_, e.get (), text_.c_str ());
          }
          catch (...)
          {
            trace_.fail (streamed_, true);
            throw;
          }
        }
      }
    }

    // For use after fetch returned truncated and the caller enlarged the buffers. The row must
    // still be held, so it has to come before the next fetch or free_result.
    select_statement::result select_statement::
    refetch ()
    {
      VESK_ASSERT (!done_ && rows_);
      // fetch has already advanced row_: after the first buffered row it is 1 and row 0 is read
      // again. A streamed result holds its single row at 0.
      return read_row (rows_.get (), streaming_ ? 0 : row_ - 1, result_, true)
        ? success
        : truncated;
    }

    void select_statement::
    free_result ()
    {
      // Must come before done_ is set, as that flag tells whether a stream still has results to
      // read.
      if (!done_ && streaming_)
        drain ();

      rows_.reset ();
      row_ = count_ = 0;
      done_ = true;
      trace_.finish (streamed_, true);
    }

    // insert_statement
    //
    insert_statement::
    insert_statement (pgsql::connection& c,
                      const std::string& text,
                      bool process,
                      binding& param,
                      binding* returning)
        : insert_statement (c, text.c_str (), process, param, returning)
    {
    }

    insert_statement::
    insert_statement (pgsql::connection& c,
                      const char* text,
                      bool process,
                      binding& param,
                      binding* returning)
        : statement (c, text, statement_insert, process ? &param : nullptr,
                     false, &param),
          returning_ (returning)
    {
    }

    // Returns whether a row was inserted; false is the outcome of an ON CONFLICT DO NOTHING that
    // found a conflict.
    bool insert_statement::
    execute ()
    {
      result_ptr r (run ());

      if (PQresultStatus (r.get ()) == PGRES_TUPLES_OK)
      {
        // With a RETURNING clause, a skipped insert shows as a result without rows.
        if (PQntuples (r.get ()) == 0)
          return false;

        if (returning_ != nullptr)
          read_row (r.get (), 0, *returning_);
        return true;
      }

      // Without RETURNING the count in the command tag decides: "INSERT 0 1" gives "1", a skipped
      // row "0".
      return std::strcmp (PQcmdTuples (r.get ()), "0") != 0;
    }

    // update_statement
    //
    update_statement::
    update_statement (pgsql::connection& c,
                      const std::string& text,
                      bool process,
                      binding& param)
        : update_statement (c, text.c_str (), process, param)
    {
    }

    update_statement::
    update_statement (pgsql::connection& c,
                      const char* text,
                      bool process,
                      binding& param)
        : statement (c, text, statement_update, process ? &param : nullptr,
                     false, &param)
    {
    }

    std::size_t update_statement::
    execute ()
    {
      // An update left with no text has nothing to set: it returns 0 without contacting the
      // server.
      if (empty ())
        return 0;

      result_ptr r (run ());
      const char* n (PQcmdTuples (r.get ()));
      // The server counts the rows the condition matched, even where the new values equal the old,
      // so 0 means that no row was found.
      return *n != '\0' ? std::stoull (n) : 0;
    }

    // delete_statement
    //
    delete_statement::
    delete_statement (pgsql::connection& c,
                      const std::string& text,
                      binding& param)
        : statement (c, text.c_str (), text.size (), &param)
    {
    }

    delete_statement::
    delete_statement (pgsql::connection& c,
                      const char* text,
                      binding& param)
        : statement (c, text, std::strlen (text), &param)
    {
    }

    std::size_t delete_statement::
    execute ()
    {
      result_ptr r (run ());
      const char* n (PQcmdTuples (r.get ()));
      // For a tag of "DELETE 3" the count is 3; 0 means that no row matched.
      return *n != '\0' ? std::stoull (n) : 0;
    }
  }
}
