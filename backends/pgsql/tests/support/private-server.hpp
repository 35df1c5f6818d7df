// A server of a test's own, for the tests that restart or crash one:
// started by scripts/pgsql-server.sh (whose path the build gives as
// VESK_PGSQL_SERVER_SCRIPT) and stopped with the object.
#ifndef VESK_PGSQL_TESTS_SUPPORT_PRIVATE_SERVER_HPP
#define VESK_PGSQL_TESTS_SUPPORT_PRIVATE_SERVER_HPP

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vesk_test
{
  // A server of the test's own (started by scripts/pgsql-server.sh), for
  // tests that restart, crash or fail over a server; stopped and deleted
  // with the object.
  class private_server
  {
  public:
    // option: "", "--standby" or "--pooler" (see the script).
    explicit private_server (const std::string& option = "")
    {
      static std::atomic<unsigned> n (0);
      char b[64];
      std::snprintf (b, sizeof (b), "/tmp/vesk-pgp-%d-%u",
                     static_cast<int> (getpid ()), ++n);
      dir_ = b;

      script_ = VESK_PGSQL_SERVER_SCRIPT;

      run ("start", option);
      conninfo_ = output ("env");
    }

    ~private_server ()
    {
      try
      {
        run ("stop");
      }
      catch (...)
      {
      }
    }

    private_server (const private_server&) = delete;
    private_server& operator= (const private_server&) = delete;

    const std::string&
    conninfo () const {return conninfo_;}

    std::string
    primary () const {return server (5432);}

    std::string
    standby () const {return server (5433);}

    // The PgBouncer in front of the primary (started with "--pooler").
    std::string
    pooler () const {return server (6432);}

    // crash, restart, promote.
    void
    run (const std::string& command, const std::string& arg = "")
    {
      std::string c (script_ + " " + command + " " + dir_ + " " + arg +
                     " </dev/null >/dev/null 2>&1");
      if (std::system (c.c_str ()) != 0)
        throw std::runtime_error ("pgsql-server.sh " + command + " failed");
    }

  private:
    std::string
    server (int port) const
    {
      return "host=" + dir_ + " port=" + std::to_string (port) +
             " user=postgres dbname=postgres";
    }

    std::string
    output (const std::string& command)
    {
      std::string c (script_ + " " + command + " " + dir_ + " </dev/null");
      FILE* f (popen (c.c_str (), "r"));
      if (f == nullptr)
        throw std::runtime_error ("popen failed");
      std::string r;
      char b[512];
      while (std::fgets (b, sizeof (b), f) != nullptr)
        r += b;
      pclose (f);
      while (!r.empty () && (r.back () == '\n' || r.back () == ' '))
        r.pop_back ();
      return r;
    }

    std::string script_;
    std::string dir_;
    std::string conninfo_;
  };
}

#endif // VESK_PGSQL_TESTS_SUPPORT_PRIVATE_SERVER_HPP
