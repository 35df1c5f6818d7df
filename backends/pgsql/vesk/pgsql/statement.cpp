#include <vesk/pgsql/statement.hpp>

#include <poll.h>

#include <cstdint>
#include <cstring>
#include <exception>

#include <vesk/details/assert.hpp>
#include <vesk/tracer.hpp>

#include <vesk/pgsql/connection.hpp>
#include <vesk/pgsql/error.hpp>
#include <vesk/pgsql/exceptions.hpp>

namespace vesk
{
  namespace pgsql
  {
    namespace
    {
      // Type OIDs (pg_type.dat); stable across server versions.
      const Oid oid_bool = 16;
      const Oid oid_bytea = 17;
      const Oid oid_char = 18;
      const Oid oid_name = 19;
      const Oid oid_int8 = 20;
      const Oid oid_int2 = 21;
      const Oid oid_int4 = 23;
      const Oid oid_text = 25;
      const Oid oid_oid = 26;
      const Oid oid_json = 114;
      const Oid oid_float4 = 700;
      const Oid oid_float8 = 701;
      const Oid oid_unknown = 705;
      const Oid oid_bpchar = 1042;
      const Oid oid_varchar = 1043;
      const Oid oid_int8_array = 1016;
      const Oid oid_date = 1082;
      const Oid oid_time = 1083;
      const Oid oid_timestamptz = 1184;
      const Oid oid_numeric = 1700;
      const Oid oid_uuid = 2950;
      const Oid oid_jsonb = 3802;

      inline const void* const*
      entries (const binding& b)
      {
        return const_cast<const void* const*> (&b.bind->buffer);
      }

      // The wire's big-endian integers of n (2, 4 or 8) bytes: a byte swap
      // and one copy where the compiler has the swap, else byte by byte.
#if defined(__GNUC__) && defined(__BYTE_ORDER__) &&                           \
  __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      inline void
      put_be (char* p, std::uint64_t v, int n)
      {
        switch (n)
        {
        case 8:
          v = __builtin_bswap64 (v);
          std::memcpy (p, &v, 8);
          return;
        case 4:
          {
            std::uint32_t x (
              __builtin_bswap32 (static_cast<std::uint32_t> (v)));
            std::memcpy (p, &x, 4);
            return;
          }
        default:
          {
            std::uint16_t x (
              __builtin_bswap16 (static_cast<std::uint16_t> (v)));
            std::memcpy (p, &x, 2);
            return;
          }
        }
      }

      inline std::uint64_t
      get_be (const char* p, int n)
      {
        switch (n)
        {
        case 8:
          {
            std::uint64_t x;
            std::memcpy (&x, p, 8);
            return __builtin_bswap64 (x);
          }
        case 4:
          {
            std::uint32_t x;
            std::memcpy (&x, p, 4);
            return __builtin_bswap32 (x);
          }
        default:
          {
            std::uint16_t x;
            std::memcpy (&x, p, 2);
            return __builtin_bswap16 (x);
          }
        }
      }
#else
      inline void
      put_be (char* p, std::uint64_t v, int n)
      {
        for (int i (n - 1); i >= 0; --i)
        {
          p[i] = static_cast<char> (v & 0xff);
          v >>= 8;
        }
      }

      inline std::uint64_t
      get_be (const char* p, int n)
      {
        std::uint64_t v (0);
        for (int i (0); i != n; ++i)
          v = (v << 8) | static_cast<unsigned char> (p[i]);
        return v;
      }
#endif

      // The integer in a binary value of type t (n bytes).
      bool
      read_integer (Oid t, const char* v, int n, long long& r)
      {
        switch (t)
        {
        case oid_bool:
          r = n == 1 && v[0] != 0;
          return true;
        case oid_int2:
          r = static_cast<std::int16_t> (get_be (v, 2));
          return n == 2;
        case oid_int4:
          r = static_cast<std::int32_t> (get_be (v, 4));
          return n == 4;
        case oid_oid:
          r = static_cast<long long> (static_cast<std::uint32_t> (
            get_be (v, 4)));
          return n == 4;
        case oid_int8:
          r = static_cast<long long> (get_be (v, 8));
          return n == 8;
        default:
          return false;
        }
      }

      bool
      read_real (Oid t, const char* v, int n, double& r)
      {
        if (t == oid_float8 && n == 8)
        {
          std::uint64_t b (get_be (v, 8));
          std::memcpy (&r, &b, 8);
          return true;
        }

        if (t == oid_float4 && n == 4)
        {
          std::uint32_t b (static_cast<std::uint32_t> (get_be (v, 4)));
          float f;
          std::memcpy (&f, &b, 4);
          r = f;
          return true;
        }

        long long i;
        if (t != oid_bool && read_integer (t, v, n, i))
        {
          r = static_cast<double> (i);
          return true;
        }

        return false;
      }

      bool
      text_like (Oid t)
      {
        return t == oid_text || t == oid_varchar || t == oid_bpchar ||
               t == oid_name || t == oid_json || t == oid_unknown ||
               t == oid_char;
      }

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
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               static_cast<unsigned char> (c) >= 0x80;
      }

      bool
      stale_statement (const PGresult* r)
      {
        const char* s (PQresultErrorField (r, PG_DIAG_SQLSTATE));
        if (s == nullptr)
          return false;

        if (std::strcmp (s, "26000") == 0)
          return true;

        // Recognised by the reporting routine, never by the (localised)
        // message.
        const char* f (PQresultErrorField (r, PG_DIAG_SOURCE_FUNCTION));
        return std::strcmp (s, "0A000") == 0 && f != nullptr &&
               std::strcmp (f, "RevalidateCachedQuery") == 0;
      }
    }

    Oid
    type_oid (bind::buffer_type t)
    {
      switch (t)
      {
      case bind::boolean: return oid_bool;
      case bind::int2: return oid_int2;
      case bind::int4: return oid_int4;
      case bind::int8: return oid_int8;
      case bind::float4: return oid_float4;
      case bind::float8: return oid_float8;
      case bind::text: return oid_text;
      case bind::bytea: return oid_bytea;
      case bind::int8_array: return oid_int8_array;
      case bind::timestamptz: return oid_timestamptz;
      case bind::date: return oid_date;
      case bind::time: return oid_time;
      case bind::uuid: return oid_uuid;
      case bind::numeric: return oid_numeric;
      case bind::jsonb: return oid_jsonb;
      }
      return 0;
    }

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
          std::size_t j (i + 1);
          if (j != n && s[j] >= '0' && s[j] <= '9')
          {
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
        : conn_ (c), param_ (param),
          named_ (c.database ().named_statements ()), prepared_ (false),
          generation_ (0)
    {
      if (proc != nullptr && proc->count != 0)
      {
        switch (k)
        {
        case statement_insert:
          vesk::statement::process_insert (text_, text, entries (*proc),
                                           proc->count, sizeof (bind), '$',
                                           '\0');
          renumber_markers (text_);
          break;
        case statement_select:
          vesk::statement::process_select (text_, text, entries (*proc),
                                           proc->count, sizeof (bind), '"',
                                           '"', optimize, true);
          break;
        case statement_update:
          vesk::statement::process_update (text_, text, entries (*proc),
                                           proc->count, sizeof (bind), '$',
                                           '\0');
          renumber_markers (text_);
          break;
        case statement_generic:
        case statement_delete:
          text_ = text;
          break;
        }
      }
      else
        text_ = text;

      init_params ();

      if (!text_.empty ())
        prepare ();
    }

    statement::
    statement (pgsql::connection& c,
               const char* text,
               std::size_t length,
               const binding* param)
        : conn_ (c), text_ (text, length), param_ (param),
          named_ (c.database ().named_statements ()), prepared_ (false),
          generation_ (0)
    {
      init_params ();

      if (!text_.empty ())
        prepare ();
    }

    void statement::
    init_params ()
    {
      if (param_ == nullptr)
        return;

      for (const bind* p (param_->bind), *e (p + param_->count); p != e; ++p)
        if (p->buffer != nullptr)
          types_.push_back (type_oid (p->type));

      std::size_t n (types_.size ());
      values_.assign (n, nullptr);
      lengths_.assign (n, 0);
      formats_.assign (n, 1);
      scratch_.assign (n, 0);
      wide_.resize (n);
    }

    void statement::
    prepare ()
    {
      if (named_)
      {
        std::string name (conn_.statement_name ());

        result_ptr r (PQprepare (conn_.handle (), name.c_str (),
                                 text_.c_str (),
                                 static_cast<int> (types_.size ()),
                                 types_.empty () ? nullptr : types_.data ()));
        if (PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
          translate_error (conn_, r.get (), text_.c_str ());

        name_.swap (name);
        prepared_ = true;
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

    void statement::
    ensure_prepared ()
    {
      if (named_ && (!prepared_ || generation_ != conn_.generation ()))
      {
        prepared_ = false;
        prepare ();
      }
    }

    statement::
    ~statement ()
    {
      if (text_.empty ())
        return;

      try
      {
        if (vesk::tracer* t = conn_.tracer_in_effect ())
          t->deallocate (conn_, *this);

        if (prepared_ && generation_ == conn_.generation ())
          conn_.deallocate_later (name_);
      }
      catch (...)
      {
        // Neither a tracer nor a full heap can keep the statement.
      }
    }

    const char* statement::
    text () const
    {
      return text_.c_str ();
    }

    pgsql::connection& statement::
    connection ()
    {
      return conn_;
    }

    namespace
    {
      // The binary form of b's value: v and n point at the image itself
      // (text, bytea), at s (8 bytes, fixed-size types) or at w (arrays);
      // v is null for NULL.
      void
      encode_value (const bind& b, char* s, std::string& w, const char*& v,
                    int& n)
      {
        if (b.is_null != nullptr && *b.is_null)
        {
          v = nullptr;
          n = 0;
          return;
        }

        v = s;
        switch (b.type)
        {
        case bind::boolean:
          s[0] = *static_cast<const bool*> (b.buffer) ? 1 : 0;
          n = 1;
          return;
        case bind::int2:
          put_be (s, static_cast<std::uint16_t> (
                       *static_cast<const short*> (b.buffer)), 2);
          n = 2;
          return;
        case bind::int4:
        case bind::date:
          put_be (s, static_cast<std::uint32_t> (
                       *static_cast<const int*> (b.buffer)), 4);
          n = 4;
          return;
        case bind::int8:
        case bind::timestamptz:
        case bind::time:
          put_be (s, static_cast<std::uint64_t> (
                       *static_cast<const long long*> (b.buffer)), 8);
          n = 8;
          return;
        case bind::float4:
          {
            std::uint32_t x;
            std::memcpy (&x, b.buffer, 4);
            put_be (s, x, 4);
            n = 4;
            return;
          }
        case bind::float8:
          {
            std::uint64_t x;
            std::memcpy (&x, b.buffer, 8);
            put_be (s, x, 8);
            n = 8;
            return;
          }
        case bind::int8_array:
          {
            // One dimension, no NULL, element type int8, lower bound 1,
            // then (length, value) per element.
            std::size_t k (*b.size);
            w.resize (20 + 12 * k);
            char* o (&w[0]);
            put_be (o, 1, 4);
            put_be (o + 4, 0, 4);
            put_be (o + 8, oid_int8, 4);
            put_be (o + 12, k, 4);
            put_be (o + 16, 1, 4);
            o += 20;
            const long long* e (static_cast<const long long*> (b.buffer));
            for (std::size_t j (0); j != k; ++j, o += 12)
            {
              put_be (o, 8, 4);
              put_be (o + 4, static_cast<std::uint64_t> (e[j]), 8);
            }
            v = w.data ();
            n = static_cast<int> (w.size ());
            return;
          }
        case bind::text:
        case bind::bytea:
        case bind::uuid:
        case bind::numeric:
        case bind::jsonb:
          // The image outlives the execution: no copy is needed. A
          // non-null pointer, even for an empty value, tells it from NULL.
          v = *b.size != 0 ? static_cast<const char*> (b.buffer) : "";
          n = static_cast<int> (*b.size);
          return;
        }
      }
    }

    void statement::
    bind_param ()
    {
      if (param_ == nullptr)
        return;

      std::size_t i (0);
      for (const bind* p (param_->bind), *e (p + param_->count); p != e; ++p)
      {
        if (p->buffer == nullptr)
          continue;

        encode_value (*p, reinterpret_cast<char*> (&scratch_[i]), wide_[i],
                      values_[i], lengths_[i]);
        ++i;
      }
    }

    PGresult* statement::
    execute_once ()
    {
      int n (static_cast<int> (types_.size ()));
      const char* const* v (n != 0 ? values_.data () : nullptr);
      const int* l (n != 0 ? lengths_.data () : nullptr);
      const int* f (n != 0 ? formats_.data () : nullptr);

      return named_
        ? PQexecPrepared (conn_.handle (), name_.c_str (), n, v, l, f, 1)
        : PQexecParams (conn_.handle (), text_.c_str (), n,
                        n != 0 ? types_.data () : nullptr, v, l, f, 1);
    }

    PGresult* statement::
    execute_with_begin ()
    {
      // BEGIN and the statement in one pipeline: one round trip.
      PGconn* h (conn_.handle ());
      const char* begin (conn_.begin_pending ());
      conn_.drop_begin ();

      if (!PQenterPipelineMode (h))
        translate_error (conn_, nullptr, begin);

      bool ok (PQsendQueryParams (h, begin, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0) != 0 &&
               send () && PQpipelineSync (h) != 0);

      result_ptr b, r;
      if (ok)
      {
        b.reset (PQgetResult (h));
        while (PGresult* x = PQgetResult (h))
          PQclear (x);
        r.reset (PQgetResult (h));
        while (PGresult* x = PQgetResult (h))
          PQclear (x);
        // The synchronisation's own result.
        result_ptr sync (PQgetResult (h));
        ok = PQresultStatus (sync.get ()) == PGRES_PIPELINE_SYNC;
      }
      PQexitPipelineMode (h);

      if (!ok || PQstatus (h) == CONNECTION_BAD)
        translate_error (conn_, r ? r.get () : b.get (), text_.c_str ());

      if (PQresultStatus (b.get ()) != PGRES_COMMAND_OK)
        translate_error (conn_, b.get (), begin);

      return r.release ();
    }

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

    result_ptr statement::
    run ()
    {
      if (conn_.broken ())
        throw vesk::connection_lost ();

      bind_param ();
      trace_execute ();

      bool idle (PQtransactionStatus (conn_.handle ()) == PQTRANS_IDLE &&
                 conn_.begin_pending () == nullptr);
      ensure_prepared ();

      result_ptr r (conn_.begin_pending () != nullptr ? execute_with_begin ()
                                                      : execute_once ());
      ExecStatusType s (PQresultStatus (r.get ()));

      // Outside a transaction nothing was aborted: prepare and run again.
      if (s == PGRES_FATAL_ERROR && stale (r.get ()) && idle)
      {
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

      return r;
    }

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

        int c (col++);

        if (truncated_only && (p->truncated == nullptr || !*p->truncated))
          continue;

        bool null (PQgetisnull (r, row, c) != 0);
        if (p->is_null != nullptr)
          *p->is_null = null;

        Oid t (PQftype (r, c));
        const char* v (null ? "" : PQgetvalue (r, row, c));
        int n (null ? 0 : PQgetlength (r, row, c));

        // The column of the bind's own type: the common case of generated
        // statements, without the conversions below.
        if (!null)
        {
          if (p->type == bind::int8 && t == oid_int8 && n == 8)
          {
            *static_cast<long long*> (p->buffer) =
              static_cast<long long> (get_be (v, 8));
            continue;
          }

          if (p->type == bind::float8 && t == oid_float8 && n == 8)
          {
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
            if (!null && (t != type_oid (p->type) || n != width))
              unreadable (c, t, text_);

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
          unreadable (c, t, text_);
        case bind::text:
        case bind::bytea:
        case bind::uuid:
        case bind::numeric:
        case bind::jsonb:
          {
            bool readable (
              p->type == bind::text || p->type == bind::bytea
                ? text_like (t) || (p->type == bind::bytea && t == oid_bytea)
                : t == type_oid (p->type));
            if (!null && !readable)
              unreadable (c, t, text_);

            std::size_t size (static_cast<std::size_t> (n));
            *p->size = size;

            if (size > p->capacity)
            {
              if (p->truncated != nullptr)
                *p->truncated = true;
              ok = false;
            }
            else
            {
              if (size != 0)
                std::memcpy (p->buffer, v, size);

              if (p->truncated != nullptr)
                *p->truncated = false;
            }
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

    std::size_t generic_statement::
    execute ()
    {
      if (empty ())
        return 0;

      result_ptr r (run ());
      if (PQresultStatus (r.get ()) == PGRES_TUPLES_OK)
        return static_cast<std::size_t> (PQntuples (r.get ()));

      const char* n (PQcmdTuples (r.get ()));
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
          done_ (true)
    {
    }

    select_statement::
    select_statement (pgsql::connection& c,
                      const std::string& text,
                      binding* param,
                      binding& result)
        : statement (c, text.c_str (), text.size (), param),
          result_ (result), row_ (0), count_ (0), streaming_ (false),
          done_ (true)
    {
    }

    select_statement::
    ~select_statement ()
    {
      free_result ();
    }

    void select_statement::
    drain () noexcept
    {
      // The rest of a streamed result must be read before the connection
      // can run anything else.
      while (PGresult* r = PQgetResult (conn_.handle ()))
        PQclear (r);
    }

    void select_statement::
    execute (bool streaming)
    {
      if (empty ())
        return;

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
        throw vesk::connection_lost ();

      bind_param ();
      trace_execute ();
      ensure_prepared ();
      conn_.send_begin ();

      if (!send ())
        translate_error (conn_, nullptr, text_.c_str ());

      if (!PQsetSingleRowMode (conn_.handle ()))
      {
        drain ();
        translate_error (conn_, nullptr, text_.c_str ());
      }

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
        if (row_ == count_)
        {
          free_result ();
          return no_data;
        }

        return read_row (rows_.get (), row_++, result_) ? success : truncated;
      }

      rows_.reset (PQgetResult (conn_.handle ()));
      switch (PQresultStatus (rows_.get ()))
      {
      case PGRES_SINGLE_TUPLE:
        return read_row (rows_.get (), 0, result_) ? success : truncated;
      case PGRES_TUPLES_OK:
        // The end: a result of no rows, then none.
        free_result ();
        return no_data;
      default:
        {
          result_ptr e (std::move (rows_));
          drain ();
          done_ = true;
          if (PQresultStatus (e.get ()) == PGRES_FATAL_ERROR)
            stale (e.get ());
          translate_error (conn_, e.get (), text_.c_str ());
        }
      }
    }

    select_statement::result select_statement::
    refetch ()
    {
      VESK_ASSERT (!done_ && rows_);
      return read_row (rows_.get (), streaming_ ? 0 : row_ - 1, result_, true)
        ? success
        : truncated;
    }

    void select_statement::
    free_result ()
    {
      if (!done_ && streaming_)
        drain ();

      rows_.reset ();
      row_ = count_ = 0;
      done_ = true;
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

    bool insert_statement::
    execute ()
    {
      result_ptr r (run ());

      if (PQresultStatus (r.get ()) == PGRES_TUPLES_OK)
      {
        if (PQntuples (r.get ()) == 0)
          return false;

        if (returning_ != nullptr)
          read_row (r.get (), 0, *returning_);
        return true;
      }

      return std::strcmp (PQcmdTuples (r.get ()), "0") != 0;
    }

    namespace
    {
      // Reading and writing a pipeline at once: a writer that sends
      // everything before it reads deadlocks once the server's replies
      // fill the socket buffer.
      class pipeline
      {
      public:
        explicit pipeline (pgsql::connection& c)
            : c_ (c), h_ (c.handle ()), queries_ (0), syncs_ (0),
              current_ (false)
        {
        }

        // Sends what libpq has buffered, reading results while the socket
        // does not take more. Returns false when the connection failed.
        bool
        flush ()
        {
          for (;;)
          {
            int f (PQflush (h_));
            if (f == 0)
              return true;
            if (f < 0 || !wait (true))
              return false;
          }
        }

        // Waits until the socket is readable (and writable, with write)
        // and reads what arrived. False when the connection failed.
        bool
        wait (bool write)
        {
          pollfd p;
          p.fd = PQsocket (h_);
          p.events = POLLIN | (write ? POLLOUT : 0);
          p.revents = 0;

          if (poll (&p, 1, -1) < 0)
            return false;

          if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 &&
              !PQconsumeInput (h_))
            return false;

          return true;
        }

        pgsql::connection& c_;
        PGconn* h_;

        std::size_t queries_; // sent, results not yet fully read
        std::size_t syncs_;   // sent, not yet read
        bool current_;        // the oldest query has returned a result
      };
    }

    std::size_t insert_statement::
    execute (std::size_t n,
             void (*fill) (void*, std::size_t),
             void* arg,
             vesk::multiple_exceptions& mex)
    {
      if (conn_.broken ())
      {
        mex.insert (0, vesk::connection_lost (), true);
        mex.attempted (1);
        return 0;
      }

      // PQprepare cannot run inside the pipeline.
      try
      {
        ensure_prepared ();
      }
      catch (const vesk::exception& e)
      {
        mex.insert (0, e, true);
        mex.attempted (n != 0 ? 1 : 0);
        return 0;
      }

      PGconn* h (conn_.handle ());
      if (n == 0)
      {
        mex.attempted (0);
        return 0;
      }

      try
      {
        conn_.send_begin ();
      }
      catch (const vesk::exception& e)
      {
        mex.insert (0, e, true);
        mex.attempted (1);
        return 0;
      }

      if (!PQenterPipelineMode (h))
        translate_error (conn_, nullptr, text_.c_str ());
      PQsetnonblocking (h, 1);

      pipeline pl (conn_);
      std::size_t inserted (0);
      std::size_t sent (0);      // elements handed to libpq (or skipped)
      std::size_t unsynced (0);  // queries since the last sync
      std::vector<std::size_t> positions; // element of each query in flight
      std::size_t first (0);     // index into positions of the oldest
      bool failed (false);       // a fatal failure: send nothing more
      bool lost (false);         // the connection failed
      std::size_t fail_at (0);
      std::exception_ptr foreign;

      positions.reserve (2 * batch_size + 1);

      auto record_failure = [&] (std::size_t i, const PGresult* r)
      {
        if (failed)
          return;
        failed = true;
        fail_at = i;
        try
        {
          translate_error (conn_, r, text_.c_str ());
        }
        catch (const vesk::exception& e)
        {
          mex.insert (i, e, true);
        }
        catch (...)
        {
          foreign = std::current_exception ();
        }
        lost = conn_.broken ();
      };

      // Reads every result that has arrived.
      auto read_ready = [&] ()
      {
        while ((pl.queries_ != 0 || pl.syncs_ != 0) && !PQisBusy (h))
        {
          PGresult* x (PQgetResult (h));

          if (x == nullptr)
          {
            // The end of the oldest query's results.
            if (pl.queries_ != 0 && pl.current_)
            {
              --pl.queries_;
              ++first;
              pl.current_ = false;
            }
            continue;
          }

          result_ptr r (x);
          ExecStatusType s (PQresultStatus (x));

          if (s == PGRES_PIPELINE_SYNC)
          {
            --pl.syncs_;
            continue;
          }

          std::size_t i (positions[first]);
          pl.current_ = true;

          switch (s)
          {
          case PGRES_COMMAND_OK:
            if (std::strcmp (PQcmdTuples (x), "0") != 0)
              ++inserted;
            else
              mex.insert (i, vesk::object_already_persistent ());
            break;
          case PGRES_TUPLES_OK:
            if (PQntuples (x) != 0)
              ++inserted;
            else
              mex.insert (i, vesk::object_already_persistent ());
            break;
          case PGRES_PIPELINE_ABORTED:
            // Not run: an earlier element failed.
            break;
          default:
            record_failure (i, x);
            break;
          }

          if (PQstatus (h) == CONNECTION_BAD)
          {
            lost = true;
            return;
          }
        }
      };

      auto sync = [&] ()
      {
        if (unsynced != 0)
        {
          if (!PQpipelineSync (h))
            lost = true;
          else
            ++pl.syncs_;
          unsynced = 0;
        }
      };

      while (!lost)
      {
        if (sent != n && !failed && !foreign &&
            pl.queries_ < 2 * batch_size)
        {
          std::size_t i (sent++);

          try
          {
            fill (arg, i);
          }
          catch (const vesk::exception& e)
          {
            // The element is not sent; the others go on.
            mex.insert (i, e);
            continue;
          }
          catch (...)
          {
            foreign = std::current_exception ();
            failed = true;
            fail_at = i;
            --sent;
            continue;
          }

          bind_param ();
          trace_execute ();

          if (!send ())
          {
            lost = PQstatus (h) == CONNECTION_BAD;
            if (!lost)
              record_failure (i, nullptr);
            continue;
          }

          if (first == positions.size ())
          {
            positions.clear ();
            first = 0;
          }
          positions.push_back (i);
          ++pl.queries_;

          if (++unsynced == batch_size || sent == n)
            sync ();

          // Keep the output moving without waiting for it.
          if (PQflush (h) < 0)
            lost = true;
          else if (PQconsumeInput (h))
            read_ready ();
          else
            lost = true;
          continue;
        }

        if (failed || foreign || sent == n)
          sync ();

        if (pl.queries_ == 0 && pl.syncs_ == 0)
          break;

        if (!pl.flush () || !pl.wait (false))
        {
          lost = true;
          break;
        }
        read_ready ();
      }

      if (lost)
      {
        // The connection is gone: what was in flight has an unknown
        // outcome, and the transaction is lost with it.
        if (!failed)
        {
          std::size_t i (first < positions.size () ? positions[first] : sent);
          try
          {
            translate_error (conn_, nullptr, text_.c_str ());
          }
          catch (const vesk::exception& e)
          {
            mex.insert (i, e, true);
          }
          catch (...)
          {
          }
          failed = true;
          fail_at = i;
        }
      }
      else
      {
        PQsetnonblocking (h, 0);
        PQexitPipelineMode (h);
      }

      if (foreign)
        std::rethrow_exception (foreign);

      mex.attempted (failed ? fail_at + 1 : n);
      return inserted;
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
      if (empty ())
        return 0;

      result_ptr r (run ());
      const char* n (PQcmdTuples (r.get ()));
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
      return *n != '\0' ? std::stoull (n) : 0;
    }

    // copy_in
    //
    std::size_t
    copy_in (pgsql::connection& c,
             const std::string& target,
             const binding& image,
             std::size_t n,
             void (*fill) (void*, std::size_t),
             void* arg)
    {
      if (c.broken ())
        throw vesk::connection_lost ();

      PGconn* h (c.handle ());
      std::string text ("COPY " + target + " FROM STDIN (FORMAT binary)");

      if (vesk::tracer* t = c.tracer_in_effect ())
        t->execute (c, text.c_str ());

      c.send_begin ();

      {
        result_ptr r (PQexec (h, text.c_str ()));
        if (PQresultStatus (r.get ()) != PGRES_COPY_IN)
          translate_error (c, r.get (), text.c_str ());
      }

      std::size_t fields (0);
      for (const bind* p (image.bind), *e (p + image.count); p != e; ++p)
        if (p->buffer != nullptr)
          ++fields;

      const std::size_t flush_at (1 << 16);
      std::string buf;
      buf.reserve (flush_at + 1024);
      buf.append ("PGCOPY\n\377\r\n\0", 11);
      buf.append (8, '\0'); // flags, header extension length

      std::string wide;
      bool sent (true);

      auto put = [&buf] (std::uint64_t v, int bytes)
      {
        char b[8];
        put_be (b, v, bytes);
        buf.append (b, static_cast<std::size_t> (bytes));
      };

      try
      {
        for (std::size_t i (0); i != n && sent; ++i)
        {
          fill (arg, i);

          put (fields, 2);
          for (const bind* p (image.bind), *e (p + image.count); p != e; ++p)
          {
            if (p->buffer == nullptr)
              continue;

            // The field's length and value: fixed-size values in one
            // piece, encoded straight behind their length.
            char f[12];
            const char* v;
            int len;
            encode_value (*p, f + 4, wide, v, len);
            put_be (f, v == nullptr ? 0xffffffffu
                                    : static_cast<std::uint32_t> (len),
                    4);
            if (v == nullptr)
              buf.append (f, 4);
            else if (v == f + 4)
              buf.append (f, 4 + static_cast<std::size_t> (len));
            else
            {
              buf.append (f, 4);
              buf.append (v, static_cast<std::size_t> (len));
            }
          }

          if (buf.size () >= flush_at)
          {
            sent = PQputCopyData (h, buf.data (),
                                  static_cast<int> (buf.size ())) == 1;
            buf.clear ();
          }
        }
      }
      catch (...)
      {
        PQputCopyEnd (h, "the row could not be filled");
        while (PGresult* r = PQgetResult (h))
          PQclear (r);
        throw;
      }

      put (0xffff, 2);
      if (sent)
        sent = PQputCopyData (h, buf.data (),
                              static_cast<int> (buf.size ())) == 1;
      if (sent)
        sent = PQputCopyEnd (h, nullptr) == 1;

      // The outcome, then the end of the results.
      result_ptr r (PQgetResult (h));
      while (PGresult* x = PQgetResult (h))
        PQclear (x);

      if (!sent || PQresultStatus (r.get ()) != PGRES_COMMAND_OK)
        translate_error (c, r.get (), text.c_str ());

      const char* k (PQcmdTuples (r.get ()));
      return *k != '\0' ? std::stoull (k) : 0;
    }
  }
}
