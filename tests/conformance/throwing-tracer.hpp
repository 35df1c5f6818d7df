// A tracer that throws where a test tells it to, for the throwing-tracer
// contract (vesk/tracer.hpp) that every backend meets.
#ifndef VESK_CONFORMANCE_THROWING_TRACER_HPP
#define VESK_CONFORMANCE_THROWING_TRACER_HPP

#include <stdexcept>
#include <string>

#include <vesk/tracer.hpp>

namespace vesk_conformance
{
  struct tracer_error: std::runtime_error
  {
    tracer_error (): std::runtime_error ("tracer") {}
  };

  // Throws from the operation named by fail ("prepare", "deallocate") or
  // from the execution of a text starting with fail.
  struct throwing_tracer: vesk::tracer
  {
    void
    prepare (vesk::connection&, const vesk::statement&) override
    {
      if (fail == "prepare")
        throw tracer_error ();
    }

    void
    execute (vesk::connection&, const char* text) override
    {
      if (!fail.empty () &&
          std::string (text).compare (0, fail.size (), fail) == 0)
        throw tracer_error ();
    }

    void
    deallocate (vesk::connection&, const vesk::statement&) override
    {
      ++deallocated;
      if (fail == "deallocate")
        throw tracer_error ();
    }

    std::string fail;
    int deallocated = 0;
  };
}

#endif // VESK_CONFORMANCE_THROWING_TRACER_HPP
