#include <vesk/backend/query-text.hpp>

#include <cctype>
#include <cstring>

namespace vesk
{
  namespace backend
  {
    bool
    is_space (char c)
    {
      return std::isspace (static_cast<unsigned char> (c)) != 0;
    }

    void
    append_quoted (std::string& sql, const char* name)
    {
      sql += '"';
      for (const char* p (name); *p != '\0'; ++p)
      {
        if (*p == '"')
          sql += '"';
        sql += *p;
      }
      sql += '"';
    }

    std::string
    quote_identifier (const std::string& name)
    {
      std::string r;
      r.reserve (name.size () + 2);
      r += '"';
      for (char c: name)
      {
        if (c == '"')
          r += '"';
        r += c;
      }
      r += '"';
      return r;
    }

    void
    append_column (std::string& sql, const vesk::native_column_info& c)
    {
      if (c.table != nullptr && *c.table != '\0')
      {
        append_quoted (sql, c.table);
        sql += '.';
      }
      append_quoted (sql, c.column);
    }

    void clause_writer::
    emit (const char* s)
    {
      emit (s, std::strlen (s));
    }

    bool
    is_word_byte (char c)
    {
      unsigned char u (static_cast<unsigned char> (c));
      return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
             (u >= '0' && u <= '9') || u == '_' || u == '$' || u >= 0x80;
    }

    bool
    starts_with_keyword (const std::string& s, const char* k)
    {
      std::size_t i (0);
      while (i != s.size () && is_space (s[i]))
        ++i;

      std::size_t n (std::strlen (k));
      if (s.size () - i < n)
        return false;

      for (std::size_t j (0); j != n; ++j)
      {
        char c (s[i + j]);
        if (c >= 'a' && c <= 'z')
          c = static_cast<char> (c - 'a' + 'A');
        if (c != k[j])
          return false;
      }

      return s.size () - i == n || !is_word_byte (s[i + n]);
    }

    std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const* keywords,
                    std::size_t n)
    {
      std::string r (head);
      if (condition.empty ())
        return r;

      bool own (false);
      for (std::size_t i (0); i != n && !own; ++i)
        own = starts_with_keyword (condition, keywords[i]);

      r += own ? " " : " WHERE ";
      r += condition;
      return r;
    }
  }
}
