#include "core/config/credential_lines.h"

#include <array>
#include <vector>

#include <toml++/toml.h>

#include "core/config/config.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 2> kCredentialKeys = {"username", "password"};

bool is_credential_key(std::string_view key) {
  return key == kCredentialKeys[0] || key == kCredentialKeys[1];
}

// Byte offsets of the start of each line (1-based line n starts at starts[n - 1]).
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n')
      starts.push_back(i + 1);
  }
  return starts;
}

// True when the line holds nothing before the key but blanks, so cutting the
// whole line removes this entry and nothing else.
bool key_leads_its_line(std::string_view line, std::string_view key) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos)
    return false;
  line.remove_prefix(i);
  for (std::string_view quote : {"", "\"", "'"}) {
    std::string spelled = std::string(quote) + std::string(key) + std::string(quote);
    if (line.starts_with(spelled)) {
      std::string_view rest = line.substr(spelled.size());
      std::size_t j = rest.find_first_not_of(" \t");
      return j != std::string_view::npos && rest[j] == '=';
    }
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> without_broker_credentials(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
  const toml::table* broker = root["broker"].as_table();
  if (broker == nullptr)
    return std::unexpected("the file has no [broker] table");
  if (broker->is_inline())
    return std::unexpected("the [broker] table is written inline");

  const std::vector<std::size_t> starts = line_starts(text);
  auto line_text = [&](std::size_t line) {
    std::size_t begin = starts[line - 1];
    std::size_t end = line < starts.size() ? starts[line] : text.size();
    return text.substr(begin, end - begin);
  };

  std::vector<bool> cut(starts.size() + 1, false);
  for (const auto& [key, value] : *broker) {
    if (!is_credential_key(key.str()))
      continue;
    std::size_t first = key.source().begin.line;
    std::size_t last = value.source().end.line;
    if (first == 0 || first > starts.size() || last < first || last > starts.size() ||
        !key_leads_its_line(line_text(first), key.str())) {
      return std::unexpected("the `" + std::string(key.str()) +
                             "` entry of [broker] is not on a line of its own");
    }
    for (std::size_t l = first; l <= last; ++l)
      cut[l] = true;
  }

  std::string out;
  out.reserve(text.size());
  for (std::size_t l = 1; l <= starts.size(); ++l) {
    if (!cut[l])
      out += line_text(l);
  }

  // The cut must have removed exactly the two entries: anything else means
  // the layout fooled the line rule, and a wrong rewrite is worse than none.
  auto before = parse_config(text);
  auto after = parse_config(out);
  if (!before || !after)
    return std::unexpected("the file no longer reads the same without the credential lines");
  before->broker.username.reset();
  before->broker.password.reset();
  if (*before != *after || after->broker.username || after->broker.password)
    return std::unexpected("the file no longer reads the same without the credential lines");
  return out;
}

}  // namespace corvane
