// The backend kit's part of query translation: where a translated
// condition goes in a query's text. Every backend joins its head and its
// condition with this one rule, so that the rule cannot drift between them:
//
//   static const char* const own[] = {"WHERE", "ORDER", "GROUP", "LIMIT"};
//   std::string text (vesk::backend::join_condition (head, condition, own));
#ifndef VESK_BACKEND_QUERY_TEXT_HPP
#define VESK_BACKEND_QUERY_TEXT_HPP

#include <cstddef>
#include <string>

#include <vesk/details/export.hpp>

namespace vesk
{
  namespace backend
  {
    // Whether byte c continues an SQL word: letters, digits, _, $ and every
    // byte of a multi-byte UTF-8 character, as the SQL tokenizers of the
    // supported systems read identifiers.
    VESK_EXPORT bool
    is_word_byte (char c);

    // Whether s begins, after white space, with the word k (upper case),
    // in any case and followed by something that is not part of a word:
    // group_id, order$x or orderé do not begin with GROUP or ORDER.
    VESK_EXPORT bool
    starts_with_keyword (const std::string& s, const char* k);

    // head, then condition: nothing more when condition is empty; a space
    // when condition starts with one of the n keywords (upper case) that
    // begin a clause of its own (ORDER BY ..., WHERE ...); otherwise
    // " WHERE ".
    VESK_EXPORT std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const* keywords,
                    std::size_t n);

    template <std::size_t N>
    inline std::string
    join_condition (const std::string& head,
                    const std::string& condition,
                    const char* const (&keywords)[N])
    {
      return join_condition (head, condition, keywords, N);
    }
  }
}

#endif // VESK_BACKEND_QUERY_TEXT_HPP
