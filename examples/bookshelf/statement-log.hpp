// A tracer that keeps the text of every statement executed since it was last
// cleared, and hands every event on to another tracer (one of the stderr
// tracers, for --trace) when it has one. The texts it keeps write every
// parameter as ?, PostgreSQL's $1, $2... included, so that the account reads
// the same on either database; the next tracer sees them as they ran.
//
//   statement_log log (&vesk::stderr_tracer);
//   db.tracer (log);
//
// Used by the one thread that uses the database; the caller keeps it alive
// while it is set.
#ifndef BOOKSHELF_STATEMENT_LOG_HPP
#define BOOKSHELF_STATEMENT_LOG_HPP

#include <string>
#include <vector>

#include <vesk/tracer.hpp>

namespace bookshelf
{
  class statement_log: public vesk::tracer
  {
  public:
    explicit statement_log (vesk::tracer* next = nullptr): next_ (next) {}

    void
    prepare (vesk::connection& c, const vesk::statement& s) override
    {
      if (next_ != nullptr)
        next_->prepare (c, s);
    }

    // A prepared statement reaches this through the inherited
    // execute (c, s).
    void
    execute (vesk::connection& c, const char* text) override
    {
      texts_.push_back (plain_markers (text));
      if (next_ != nullptr)
        next_->execute (c, text);
    }

    void
    deallocate (vesk::connection& c, const vesk::statement& s) override
    {
      if (next_ != nullptr)
        next_->deallocate (c, s);
    }

    const std::vector<std::string>&
    texts () const {return texts_;}

    void
    clear () {texts_.clear ();}

  private:
    // text with each $n outside quotes replaced by ?.
    static std::string
    plain_markers (const char* text)
    {
      std::string r;
      char quote ('\0');
      for (const char* p (text); *p != '\0'; ++p)
      {
        if (quote != '\0')
        {
          if (*p == quote)
            quote = '\0';
        }
        else if (*p == '\'' || *p == '"')
          quote = *p;
        else if (*p == '$' && p[1] >= '0' && p[1] <= '9')
        {
          while (p[1] >= '0' && p[1] <= '9')
            ++p;
          r += '?';
          continue;
        }
        r += *p;
      }
      return r;
    }

    vesk::tracer* next_;
    std::vector<std::string> texts_;
  };
}

#endif // BOOKSHELF_STATEMENT_LOG_HPP
