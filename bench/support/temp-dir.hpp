// A directory of the benchmark's own under the system's temporary
// directory, removed with everything in it when the program ends.
#ifndef VESK_BENCH_SUPPORT_TEMP_DIR_HPP
#define VESK_BENCH_SUPPORT_TEMP_DIR_HPP

#include <filesystem>
#include <stdexcept>
#include <stdlib.h> // mkdtemp
#include <string>
#include <system_error>

namespace vesk_bench
{
  class temp_dir
  {
  public:
    // A new directory named prefix and six random characters.
    explicit temp_dir (const char* prefix)
    {
      std::string t ((std::filesystem::temp_directory_path () /
                      (std::string (prefix) + "-XXXXXX")).string ());
      if (mkdtemp (&t[0]) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
      path_ = t;
    }

    ~temp_dir ()
    {
      std::error_code e;
      std::filesystem::remove_all (path_, e);
    }

    temp_dir (const temp_dir&) = delete;
    temp_dir& operator= (const temp_dir&) = delete;

    std::string
    file (const std::string& name) const {return path_ + "/" + name;}

  private:
    std::string path_;
  };
}

#endif
