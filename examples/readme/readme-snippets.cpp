// Checks that every C++ block of the README is code that the build compiles:
// each ```cpp block, cut at its blank lines into paragraphs, must appear in
// one of the given sources paragraph by paragraph and in order, each
// paragraph line for line and indented there by any number of spaces (a
// block may quote namespace-scope declarations and then the statements of a
// function).
//
//   readme-snippets README.md SOURCE...
//
// Prints where each block comes from; fails naming the blocks found nowhere.
#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
  typedef std::vector<std::string> lines;

  bool
  read (const std::string& path, lines& r)
  {
    std::ifstream f (path);
    for (std::string l; std::getline (f, l);)
      r.push_back (l);
    return !f.bad () && (f.eof () || r.empty ());
  }

  bool
  blank (const std::string& l)
  {
    return l.find_first_not_of (' ') == std::string::npos;
  }

  // Whether block is src from line at on, every line after the indent of its
  // first one.
  bool
  matches (const lines& block, const lines& src, std::size_t at)
  {
    const std::string& first (src[at]);
    if (first.size () < block[0].size ())
      return false;
    std::size_t indent (first.size () - block[0].size ());
    if (first.compare (indent, std::string::npos, block[0]) != 0 ||
        first.find_first_not_of (' ') < indent)
      return false;

    if (at + block.size () > src.size ())
      return false;
    for (std::size_t j (1); j != block.size (); ++j)
    {
      const std::string& s (src[at + j]);
      if (block[j].empty () ? !blank (s)
                            : s != std::string (indent, ' ') + block[j])
        return false;
    }
    return true;
  }
}

int
main (int argc, char* argv[])
{
  if (argc < 3)
  {
    std::cerr << "usage: readme-snippets README SOURCE...\n";
    return 2;
  }

  lines readme;
  if (!read (argv[1], readme))
  {
    std::cerr << "readme-snippets: cannot read " << argv[1] << '\n';
    return 2;
  }

  std::vector<lines> sources (static_cast<std::size_t> (argc - 2));
  for (int i (2); i != argc; ++i)
    if (!read (argv[i], sources[static_cast<std::size_t> (i - 2)]))
    {
      std::cerr << "readme-snippets: cannot read " << argv[i] << '\n';
      return 2;
    }

  std::size_t blocks (0), missing (0);
  for (std::size_t i (0); i != readme.size (); ++i)
  {
    if (readme[i] != "```cpp")
      continue;

    std::size_t start (i + 1);
    lines block;
    for (++i; i != readme.size () && readme[i] != "```"; ++i)
      block.push_back (readme[i]);
    if (block.empty ())
      continue;
    ++blocks;

    std::vector<lines> paragraphs (1);
    for (const std::string& l: block)
      if (!blank (l))
        paragraphs.back ().push_back (l);
      else if (!paragraphs.back ().empty ())
        paragraphs.emplace_back ();
    if (paragraphs.back ().empty ())
      paragraphs.pop_back ();

    const char* from (nullptr);
    for (std::size_t s (0); from == nullptr && s != sources.size (); ++s)
    {
      std::size_t at (0), found (0);
      for (const lines& p: paragraphs)
      {
        for (; at != sources[s].size () && !matches (p, sources[s], at); ++at)
          ;
        if (at == sources[s].size ())
          break;
        at += p.size ();
        ++found;
      }
      if (found == paragraphs.size ())
        from = argv[s + 2];
    }

    if (from != nullptr)
      std::cout << argv[1] << ':' << start << ": from " << from << '\n';
    else
    {
      ++missing;
      std::cout << argv[1] << ':' << start << ": found in no source: "
                << block[0] << '\n';
    }
  }

  std::cout << blocks << " C++ blocks, " << missing << " found in no source\n";
  return missing == 0 && blocks != 0 ? 0 : 1;
}
