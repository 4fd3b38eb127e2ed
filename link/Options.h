// Command-line options as a table: one row per option (its names, its
// argument, its help and default) feeds the parser, the --help text, the
// manual page and the bash completion, so that none of them can drift from
// the others. Used by talon-monitor, talon-sim and talon-fleet (talon's
// switches have their own table, with the parsing rules of its switches).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace options {

struct Option {
    Option(std::vector<std::string> names_, std::string argument_, std::string help_, std::string fallback_,
           std::function<std::string(const std::string&)> take_, std::string complete_ = std::string(),
           std::string completeSuffix_ = std::string())
        : names(std::move(names_)), argument(std::move(argument_)), help(std::move(help_)),
          fallback(std::move(fallback_)), take(std::move(take_)), complete(std::move(complete_)),
          completeSuffix(std::move(completeSuffix_)) {}

    std::vector<std::string> names;  // "--check", then aliases ("-H")
    std::string argument;            // "ADDRESS"; empty for an option without a value
    std::string help;                // one paragraph; wrapped when printed
    std::string fallback;            // the default, shown after the help; may be empty
    // Takes the value (or "" for an option without one). Returns "" when
    // it is good, or what is wrong with it ("bad port '1e4'").
    std::function<std::string(const std::string& value)> take;
    // Completion offers these words for the value ("@file": file names,
    // "@dir": folders), each followed by `completeSuffix` when it has one
    // (the rest of the value is typed after it).
    std::string complete;
    std::string completeSuffix;
};

// Parses argv[1..]: each word is an option of the table (a value follows
// as the next word, or after "=" in "--name=value"); anything else is an
// error. Returns "" or the error line (without the program's name).
std::string parse(const std::vector<Option>& table, int argc, char** argv,
                  std::vector<std::string>* positional = nullptr);

// The option list of --help: names and argument, then the help wrapped
// beside them.
std::string help(const std::vector<Option>& table);

// Manual page entries (roff .TP paragraphs) of every option.
std::string manual(const std::vector<Option>& table);

// A bash completion function for `program`: the option names, no words after
// an option that takes a value except what its row offers; `firstWords` (a
// program's verbs) are offered for the first word.
std::string completion(const std::string& program, const std::vector<Option>& table,
                       const std::vector<std::string>& firstWords = {});

// The value takers most rows need: a real number within [low, high] into
// `out` ("bad WHAT 'TEXT'" otherwise), the value as text, and a flag set
// by the option's presence.
std::string real(const std::string& text, const std::string& what, double low, double high, double& out);
std::function<std::string(const std::string&)> text(std::string& target);
std::function<std::string(const std::string&)> flag(bool& target);

// `text` wrapped to lines of at most `width` characters, each line after
// the first indented by `indent` blanks (the first starting at column `first`).
std::string wrap(const std::string& text, size_t indent, size_t width, size_t first);

// Text for roff: backslashes and hyphens escaped, white space folded, a
// leading dot or quote guarded.
std::string roff(const std::string& text);

}  // namespace options
