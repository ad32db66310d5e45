/*
 * Builds the program's manual page as one roff string from the command tree, the exit statuses and
 * the configuration schema. man_page writes the sections in the order they appear and hands the
 * parts that repeat to the helpers above it, which walk options, positionals, commands and
 * configuration tables. Plain text becomes roff in roff_escaped, called directly or through bold
 * and italic. The helpers return finished roff, so their results are joined as they are and must
 * not be escaped a second time. Nothing here is stored between calls.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/exit_statuses.h"
#include "core/config/config.h"

namespace corvane::cli {

namespace {

// Both views point at string literals, so the table below needs no storage of its own.
struct Variable {
  std::string_view name;
  std::string_view meaning;
};

// The variables the program itself reads (main, the application-data folder,
// the CA bundle); libraries' own variables are theirs to document.
constexpr Variable kEnvironment[] = {
    {"APPDATA",
     "The application-data directory; the configuration is corvane/config.toml in it. Checked "
     "first on every platform."},
    {"XDG_CONFIG_HOME", "The application-data directory when APPDATA is not set."},
    {"HOME", "$HOME/.config is the application-data directory when neither of the above is set."},
    {"CORVANE_DEBUG",
     "Set (to any value, even empty): print the bracketed debug lines on standard error."},
    {"NO_COLOR", "Set to a non-empty value: no colour with --color auto."},
    {"CURL_CA_BUNDLE",
     "A PEM file of certificate authorities to trust for the DXtrade platform (checked first)."},
    {"SSL_CERT_FILE", "The same, when CURL_CA_BUNDLE is not set."},
};

// Decodes the character that starts at `at` and leaves `at` on its last byte, not past it, because
// the caller's loop does the final step itself. For "é", bytes C3 A9, the lead gives 3 and the
// second byte 0x29, so the result is 3 * 64 + 0x29 = 0xE9.
std::uint32_t decode_utf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // The mask drops the length bits of the lead byte: 0x1F for one following byte, 0x0F for two,
  // 0x07 for three.
  std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  // The bound ends a sequence cut off by the end of the text without reading past it.
  for (int i = 0; i < extra && at + 1 < text.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(text[++at]) & 0x3F);
  return code;
}

// Takes raw text: passing something already escaped would turn its backslashes into visible ones.
// The closing \fR goes back to the roman font, not to the font before, so these calls do not nest.
std::string bold(std::string_view text) { return fmt::format("\\fB{}\\fR", roff_escaped(text)); }
std::string italic(std::string_view text) {
  return fmt::format("\\fI{}\\fR", roff_escaped(text));
}

// "-c, --config CONFIG"
std::string option_tag(const OptionSpec& o) {
  std::vector<std::string> names;
  for (const auto& name : o.names)
    names.push_back(bold(name));
  std::string tag = fmt::format("{}", fmt::join(names, ", "));
  if (o.takes_value)
    tag += " " + italic(o.value_name);
  return tag;
}

// A required, repeating FILE reads FILE..., an optional one [FILE...], with the brackets outside
// the italics.
std::string positional_word(const PositionalSpec& p) {
  std::string word = italic(p.name);
  if (p.repeats)
    word += "\\&...";
  return p.required ? word : "[" + word + "]";
}

// A tagged paragraph: the tag on its own line, the text indented below.
std::string tagged(std::string_view tag, std::string_view text) {
  // Both arguments must be roff already. Each is put at the start of a line, where a leading dot
  // or apostrophe would be read as a request, so text has to come through roff_escaped or one of
  // the font helpers.
  return fmt::format(".TP\n{}\n{}\n", tag, text);
}

// The options `spec` adds to those above it; a command's -h is the
// program's own, told once under OPTIONS.
std::string options_of(const CommandSpec& spec, bool with_help) {
  std::string s;
  for (const auto& o : spec.options) {
    const bool is_help = std::ranges::find(o.names, "--help") != o.names.end();
    // Options marked global are left out at whatever level they turn up; `with_help` decides about
    // --help alone.
    if (!o.global && (with_help || !is_help))
      s += tagged(option_tag(o), roff_escaped(o.help));
  }
  return s;
}

// The help of an argument with its fixed values, unless it names them all.
std::string positional_help(const PositionalSpec& p) {
  // With no fixed values all_of is true, so such an argument gets its plain help and no empty "one
  // of:" list.
  const bool told = std::ranges::all_of(
      p.values, [&](const std::string& v) { return p.help.find(v) != std::string::npos; });
  if (told)
    return roff_escaped(p.help);
  return roff_escaped(fmt::format("{}; one of: {}", p.help, fmt::join(p.values, ", ")));
}

// One subsection per command below the program, depth first, as the help
// lists them.
std::string commands_section(const CommandSpec& top) {
  std::string s = ".SH COMMANDS\n";
  for (const auto& [path, c] : command_levels(top)) {
    // The program itself is recognised by address, so command_levels has to hand out pointers into
    // `top` and not to copies.
    if (c == &top)
      continue;
    // The quotes keep a path of several words, such as "config check", together as one heading
    // argument.
    s += fmt::format(".SS \"{}\"\n", roff_escaped(path));
    std::string synopsis = bold(top.name + " " + path);
    if (!c->subcommands.empty())
      synopsis += " " + italic("COMMAND");
    for (const auto& p : c->positionals)
      synopsis += " " + positional_word(p);
    // The .br puts the description on a line of its own; without it roff would fill both into one
    // paragraph.
    s += fmt::format("{}\n.br\n{}\n", synopsis, roff_escaped(c->about));
    for (const auto& p : c->positionals)
      s += tagged(italic(p.name), positional_help(p));
    s += options_of(*c, false);
    if (!c->subcommands.empty()) {
      std::vector<std::string> names;
      for (const auto& sub : c->subcommands)
        names.push_back(bold(sub.name));
      // This only names the direct subcommands; each gets its own subsection when the walk reaches
      // it.
      s += fmt::format(".PP\nIts commands: {}.\n", fmt::join(names, ", "));
    }
  }
  return s;
}

std::string configuration_section() {
  std::string s =
      ".SH CONFIGURATION\n"
      "A TOML file; a key or table the program does not know is kept and warned about, "
      "except in [timings], where it is an error. "
      "The example file config.example.toml (among the package's documentation) explains every "
      "key, and " +
      bold("corvane-cli config check") +
      " shows each setting in effect and where it comes from. The tables and their keys:\n";
  for (const ConfigSchemaTable& table : config_schema()) {
    std::vector<std::string> keys;
    for (const auto& key : table.keys)
      keys.push_back(bold(key));
    // An empty table name stands for the keys outside any table. The hotkeys are shown in double
    // brackets, TOML's form for an array of tables; another name such as timings becomes
    // [timings].
    const std::string name = table.table.empty()    ? std::string("(top level)")
                             : table.table == "hotkeys" ? "[[hotkeys]]"
                                                        : "[" + table.table + "]";
    s += tagged(roff_escaped(name), fmt::format("{}", fmt::join(keys, ", ")));
  }
  return s;
}

}  // namespace

std::string roff_escaped(std::string_view text) {
  std::string out;
  // Starts true because the text may open a line of the page. Where it lands in mid-line instead,
  // the added \& has no width and does not show.
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\''))
      out += "\\&";
    // Set after the check, so that it describes the position of the next character.
    line_start = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else if (static_cast<unsigned char>(c) >= 0x80)
      out += fmt::format("\\[u{:04X}]", decode_utf8(text, i));
    else
      out += c;
  }
  return out;
}

std::string man_page(const CommandSpec& tree, const ManPageInfo& info) {
  // The title is written here already escaped, and the date goes in as given, so it must hold
  // nothing that roff or the surrounding quotes would interpret.
  std::string s = fmt::format(".TH {} 1 \"{}\" \"{} {}\" \"User Commands\"\n", "CORVANE\\-CLI",
                              info.date, roff_escaped(tree.name), roff_escaped(info.version));
  // Names, options and paths read wrong when broken across lines.
  s += ".nh\n";
  s += fmt::format(
      ".SH NAME\n{} \\- console trading client for DXtrade and Interactive Brokers\n",
      roff_escaped(tree.name));
  s += fmt::format(".SH SYNOPSIS\n{} [{}] {} [{}]\n", bold(tree.name), italic("OPTIONS"),
                   italic("COMMAND"), italic("ARGUMENTS"));
  s += ".SH DESCRIPTION\n" +
       roff_escaped(
           "Each run does one thing: it reads the configuration, connects to one broker, "
           "performs the request, prints the result and exits. Two back ends sit behind the "
           "same commands: a DXtrade web trading platform (HTTPS, JSON and a WebSocket push "
           "stream) and Interactive Brokers Trader Workstation or IB Gateway over the TWS API "
           "socket. Results go to standard output; progress lines and every error go to "
           "standard error.") +
       "\n";
  s += ".SH OPTIONS\nThe program's options are taken before or after the command.\n";
  // The one call that keeps --help, which the command subsections leave out.
  s += options_of(tree, true);
  s += commands_section(tree);
  s += ".SH \"EXIT STATUS\"\n";
  for (const auto& e : exit_status_meanings())
    s += tagged(bold(std::to_string(e.status)), roff_escaped(e.meaning));
  s += ".SH ENVIRONMENT\n";
  for (const auto& v : kEnvironment)
    s += tagged(bold(v.name), roff_escaped(v.meaning));
  s += ".SH FILES\n";
  s += tagged(italic("$APPDATA/corvane/config.toml"),
              roff_escaped("The configuration file (see ENVIRONMENT for the folder), unless "
                           "--config names another."));
  s += tagged(italic("sls_debug.log"),
              roff_escaped("The diagnostic log, beside the configuration file in use; readable "
                           "by its owner only."));
  // A module folder such as ../lib/corvane starts with a dot, but the font change in front of it
  // keeps the line from being read as a request.
  s += tagged(italic(fmt::format("{}/corvane-dxtrade.so", info.module_dir)),
              roff_escaped("The DXtrade back end, and beside it corvane-secret-service.so, the "
                           "Secret Service credential store. Looked up only in the program's own "
                           "folder and in this folder relative to it, never on a search path."));
  s += configuration_section();
  s += ".SH \"SEE ALSO\"\n" + bold("corvane-sim") + "(1)\n";
  return s;
}

}  // namespace corvane::cli
