// Splits a fuzzer's input into the arguments of one statement processor
// call, so that every argument, not only the text, is fuzzed.
//
//   byte 0      flags: bit 0 and bit 1 (process_select's optimize_joins and
//               alias_with_as)
//   byte 1      entry stride: 8 + byte % 57 bytes, aligned or not
//   bytes 2, 3  the two characters (markers, or the quotes of a SELECT)
//   byte 4      entry count: byte % 65
//   then        one presence bit per entry, eight to a byte, low bit first
//   the rest    the statement text, up to its first NUL
//
// Missing bytes read as zero. The text and the entries each get a heap
// block of exactly their size, so that the sanitizer catches a processor
// reading one character or one byte past them.
#ifndef VESK_FUZZ_FUZZ_INPUT_HPP
#define VESK_FUZZ_FUZZ_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace vesk_fuzz
{
  class input
  {
  public:
    input (const std::uint8_t* data, std::size_t size)
    {
      std::size_t i (0);
      auto next = [&] () -> std::uint8_t { return i < size ? data[i++] : 0; };

      flags_ = next ();
      stride_ = 8 + next () % 57;
      char1_ = static_cast<char> (next ());
      char2_ = static_cast<char> (next ());
      count_ = next () % 65;

      std::uint8_t bits (0);
      std::size_t absent (0);
      if (count_ != 0)
      {
        bind_size_ = (count_ - 1) * stride_ + sizeof (const void*);
        bind_.reset (new unsigned char[bind_size_]);
        std::memset (bind_.get (), 0xa5, bind_size_);

        for (std::size_t e (0); e != count_; ++e)
        {
          if (e % 8 == 0)
            bits = next ();

          const void* p ((bits >> (e % 8)) & 1 ? &value_ : nullptr);
          absent += p == nullptr;
          std::memcpy (bind_.get () + e * stride_, &p, sizeof (p));
        }
      }
      all_present_ = absent == 0;

      const char* rest (reinterpret_cast<const char*> (data) + i);
      std::size_t rest_size (i < size ? size - i : 0);
      const void* nul (std::memchr (rest, '\0', rest_size));
      std::size_t n (nul != nullptr
                     ? static_cast<const char*> (nul) - rest
                     : rest_size);

      text_.reset (new char[n + 1]);
      std::memcpy (text_.get (), rest, n);
      text_[n] = '\0';
      text_size_ = n;
    }

    const char*
    text () const
    {
      return text_.get ();
    }

    const void* const*
    bind () const
    {
      return reinterpret_cast<const void* const*> (bind_.get ());
    }

    std::size_t
    bind_size () const
    {
      return count_;
    }

    std::size_t
    bind_stride () const
    {
      return stride_;
    }

    char
    char1 () const
    {
      return char1_;
    }

    char
    char2 () const
    {
      return char2_;
    }

    bool
    flag (unsigned bit) const
    {
      return (flags_ >> bit) & 1;
    }

    // Every entry present (also when there is none).
    bool
    all_present () const
    {
      return all_present_;
    }

    // The text with each line feed turned into a space: what a processor
    // must produce when it leaves nothing out.
    std::string
    flattened () const
    {
      std::string s (text_.get (), text_size_);
      for (char& c: s)
        if (c == '\n')
          c = ' ';
      return s;
    }

  private:
    int value_ = 0;
    std::uint8_t flags_;
    std::size_t stride_;
    char char1_;
    char char2_;
    std::size_t count_;
    std::size_t bind_size_ = 0;
    std::unique_ptr<unsigned char[]> bind_;
    std::unique_ptr<char[]> text_;
    std::size_t text_size_;
    bool all_present_;
  };

  // A processor broke a promise it makes for every input.
  [[noreturn]] inline void
  fail (const char* what)
  {
    std::fprintf (stderr, "fuzz check failed: %s\n", what);
    std::abort ();
  }
}

#endif // VESK_FUZZ_FUZZ_INPUT_HPP
