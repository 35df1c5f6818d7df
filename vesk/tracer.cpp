#include <vesk/tracer.hpp>

#include <iostream>

#include <vesk/statement.hpp>

namespace vesk
{
  tracer::
  ~tracer ()
  {
  }

  void tracer::
  prepare (connection&, const statement&)
  {
  }

  void tracer::
  execute (connection& c, const statement& s)
  {
    execute (c, s.text ());
  }

  void tracer::
  deallocate (connection&, const statement&)
  {
  }

  // The two standard-error tracers. The class is not exported: it is reached
  // only through stderr_tracer and stderr_full_tracer.
  class stderr_tracer_type: public tracer
  {
  public:
    explicit stderr_tracer_type (bool full): full_ (full) {}

    virtual void
    prepare (connection&, const statement& s) override
    {
      if (full_)
        std::cerr << "PREPARE " << s.text () << std::endl;
    }

    virtual void
    execute (connection&, const char* text) override
    {
      std::cerr << text << std::endl;
    }

    using tracer::execute;

    virtual void
    deallocate (connection&, const statement& s) override
    {
      if (full_)
        std::cerr << "DEALLOCATE " << s.text () << std::endl;
    }

  private:
    bool full_; // also trace preparations and deallocations
  };

  namespace
  {
    stderr_tracer_type stderr_tracer_ (false);
    stderr_tracer_type stderr_full_tracer_ (true);
  }

  tracer& stderr_tracer = stderr_tracer_;
  tracer& stderr_full_tracer = stderr_full_tracer_;
}
