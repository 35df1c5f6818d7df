// The backend kit's statement pieces: the image of bind records, the base
// of a backend's statement classes (the processed text, the connection,
// the report of an execution) and the adapter that passes a callable fill
// function to a bulk operation as a plain function and its argument:
//
//   struct binding: vesk::backend::image<bind> {using image::image;};
//
//   class statement:
//     public vesk::backend::statement_impl<sqlite::connection, binding> ...
//
//   template <class F> std::size_t
//   execute (std::size_t n, F&& fill, vesk::multiple_exceptions& mex)
//   {
//     return execute (n, vesk::backend::fill_function<F>,
//                     vesk::backend::fill_argument (fill), mex);
//   }
//
// A backend's bind record keeps its data pointer as its first member,
// buffer, which the statement processors read.
#ifndef VESK_BACKEND_STATEMENT_KIT_HPP
#define VESK_BACKEND_STATEMENT_KIT_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <vesk/statement.hpp>
#include <vesk/tracer.hpp>

namespace vesk
{
  namespace backend
  {
    // An image: count records from bind on.
    template <class Bind>
    struct image
    {
      image (): bind (nullptr), count (0) {}
      image (Bind* b, std::size_t n): bind (b), count (n) {}

      Bind* bind;
      std::size_t count;
    };

    // Reads a text or bytes value of n bytes at data into the output record
    // b: *b.size becomes n, and the bytes are copied when they fit b's
    // capacity; when they do not, nothing is copied. *b.truncated, when b
    // has that flag, says which. Returns whether the value fit.
    template <class Bind>
    bool
    copy_bytes (const Bind& b, const void* data, std::size_t n)
    {
      *b.size = n;

      if (n > b.capacity)
      {
        if (b.truncated != nullptr)
          *b.truncated = true;
        return false;
      }

      if (n != 0)
        std::memcpy (b.buffer, data, n);

      if (b.truncated != nullptr)
        *b.truncated = false;
      return true;
    }

    // Calls the callable of type F at a with the element's index i.
    template <class F>
    void
    fill_function (void* a, std::size_t i)
    {
      (*static_cast<std::remove_reference_t<F>*> (a)) (i);
    }

    // The argument that fill_function<F> takes for f.
    template <class F>
    void*
    fill_argument (F& f)
    {
      return const_cast<void*> (static_cast<const void*> (&f));
    }

    // The base of a backend's statement classes: the text as prepared
    // (after processing), the connection (of the backend's class
    // Connection) it belongs to, and the report of an execution to the
    // tracer in effect. Binding is the backend's image.
    template <class Connection, class Binding>
    class statement_impl: public vesk::statement
    {
    public:
      // The text as prepared (after processing).
      const char*
      text () const override {return text_.c_str ();}

      Connection&
      connection () override {return conn_;}

    protected:
      // The kinds whose generated text the constructor processes.
      enum statement_kind
      {
        statement_select,
        statement_insert,
        statement_update
      };

      // Processes text by the kind's rules with the entries of proc when
      // proc is neither null nor empty (else takes text as it is). An
      // INSERT's or UPDATE's parameters are written with marker; renumber,
      // when not null, then numbers the markers that stay.
      statement_impl (Connection& c,
                      const char* text,
                      statement_kind k,
                      const Binding* proc,
                      bool optimize,
                      char marker,
                      void (*renumber) (std::string&) = nullptr)
          : conn_ (c)
      {
        if (proc == nullptr || proc->count == 0)
        {
          text_ = text;
          return;
        }

        const void* const* entries (
          const_cast<const void* const*> (&proc->bind->buffer));
        const std::size_t size (sizeof (*proc->bind));

        if (k == statement_select)
        {
          vesk::statement::process_select (text_, text, entries, proc->count,
                                           size, '"', '"', optimize, true);
          return;
        }

        if (k == statement_insert)
          vesk::statement::process_insert (text_, text, entries, proc->count,
                                           size, marker, '\0');
        else
          vesk::statement::process_update (text_, text, entries, proc->count,
                                           size, marker, '\0');
        if (renumber != nullptr)
          renumber (text_);
      }

      // Takes text as it is.
      statement_impl (Connection& c, std::string text)
          : conn_ (c), text_ (std::move (text))
      {
      }

      // Counts the execution and reports its start to the tracer in effect.
      void
      trace_execute (vesk::execution_trace& t)
      {
        t.start (conn_.tracer_in_effect (), conn_, *this);
      }

      Connection& conn_;
      std::string text_;
    };
  }
}

#endif // VESK_BACKEND_STATEMENT_KIT_HPP
