// Base of every prepared statement of a backend, and the processors that
// rewrite generated statement texts for one execution.
//
//   std::string sql;
//   vesk::statement::process_insert (sql, text, &binds[0].buffer, n,
//                                    sizeof (binds[0]), '?', '\0');
//
// The processors keep no state and may run on any number of threads at once,
// each with its own result.
#ifndef VESK_STATEMENT_HPP
#define VESK_STATEMENT_HPP

#include <cstddef>
#include <string>

#include <vesk/details/export.hpp>
#include <vesk/details/shared-ptr.hpp>
#include <vesk/forward.hpp>

namespace vesk
{
  // Shared through details::shared_ptr<statement>; prepared queries hold
  // their statement that way. Used by one thread at a time, with its
  // connection.
  class VESK_EXPORT statement: public details::shared_base
  {
  public:
    // The statement's text, null-terminated; tracers print it.
    virtual const char*
    text () const = 0;

    // The connection on which the statement was prepared.
    virtual vesk::connection&
    connection () = 0;

    virtual ~statement () = 0;

    // Statement processing. Each takes the generated text (one element per
    // line) and the bind entries: bind is the address of entry 0's data
    // pointer, entry i's pointer lies i * bind_stride bytes further on, and
    // an entry is absent when its pointer is null. result is overwritten.

    // Drops the columns whose values are absent parameters; falls back to
    // the DEFAULT VALUES form when no value remains.
    static void
    process_insert (std::string& result,
                    const char* text,
                    const void* const* bind,
                    std::size_t bind_size,
                    std::size_t bind_stride,
                    char param_marker,
                    char param_marker2);

    // Drops the select-list columns whose entries are absent, then every
    // JOIN line that nothing left refers to. An empty result means that
    // nothing is selected.
    static void
    process_select (std::string& result,
                    const char* text,
                    const void* const* bind,
                    std::size_t bind_size,
                    std::size_t bind_stride,
                    char quote_open,
                    char quote_close,
                    bool optimize_joins,
                    bool alias_with_as);

    // Drops the assignments whose values are absent parameters. An empty
    // result means that nothing is to be updated.
    static void
    process_update (std::string& result,
                    const char* text,
                    const void* const* bind,
                    std::size_t bind_size,
                    std::size_t bind_stride,
                    char param_marker,
                    char param_marker2);

  protected:
    statement () = default;
  };
}

#endif // VESK_STATEMENT_HPP
