// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#ifndef VESK_SQLITE_TESTS_SUPPORT_TEMP_DIR_HPP
#define VESK_SQLITE_TESTS_SUPPORT_TEMP_DIR_HPP

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vesk_test
{
  class temp_dir
  {
  public:
    temp_dir ()
    {
      // mkdtemp overwrites the X characters in place, so the template has to sit in a writable
      // string.
      std::string t ((std::filesystem::temp_directory_path () /
                      "vesk-sqlite-XXXXXX").string ());
      if (mkdtemp (&t[0]) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
      path_ = t;
    }

    ~temp_dir ()
    {
      // The error_code overload keeps a failed removal from throwing out of the destructor; what
      // could not be removed stays behind.
      std::error_code e;
      std::filesystem::remove_all (path_, e);
    }

    // A copy would remove the directory while the original still uses it.
    temp_dir (const temp_dir&) = delete;
    temp_dir& operator= (const temp_dir&) = delete;

    const std::filesystem::path&
    path () const {return path_;}

    std::string
    file (const std::string& name) const {return (path_ / name).string ();}

  private:
    std::filesystem::path path_;
  };
}

#endif // VESK_SQLITE_TESTS_SUPPORT_TEMP_DIR_HPP
