/*
 * Splits a command text into words in one left-to-right pass. Plain characters, quoted stretches
 * and escapes all append to the same pending word, so adjacent pieces join, and a blank outside
 * quotes ends it.
 */
#include "core/config/credential_stores.h"

namespace corvane {

std::expected<std::vector<std::string>, std::string> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` so that a quoted empty string still counts: `a "" b` gives three words,
  // the second empty.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word)
        words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const auto end = text.find('\'', i + 1);
      if (end == std::string_view::npos)
        return std::unexpected("a single quote is not closed");
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      bool closed = false;
      for (++i; i < text.size(); ++i) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          if (next == '\n') {
            ++i;
            continue;
          }
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word += next;
            ++i;
            continue;
          }
        }
        // A backslash before any other character stays in the text: "a\n" written in double quotes
        // keeps both the backslash and the n.
        word += d;
      }
      if (!closed)
        return std::unexpected("a double quote is not closed");
    } else if (c == '\\') {
      if (i + 1 == text.size())
        return std::unexpected("it ends with a backslash");
      ++i;
      if (text[i] != '\n')
        word += text[i];
      else if (word.empty())
        in_word = false;
    } else {
      word += c;
    }
  }
  if (in_word)
    words.push_back(std::move(word));
  if (words.empty())
    return std::unexpected("it has no words");
  return words;
}

}  // namespace corvane
