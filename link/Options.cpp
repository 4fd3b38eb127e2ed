#include "link/Options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace options {

namespace {

const Option* lookup(const std::vector<Option>& table, const std::string& name) {
    for (const Option& o : table)
        for (const std::string& n : o.names)
            if (n == name) return &o;
    return nullptr;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string joinedNames(const Option& o, const char* separator) {
    std::string out;
    for (const std::string& n : o.names) out += (out.empty() ? "" : separator) + n;
    return out;
}

}  // namespace

// `text` wrapped to lines of at most `width` characters, each line after
// the first indented by `indent` blanks.
std::string wrap(const std::string& text, size_t indent, size_t width, size_t first) {
    // `first` is the column the caller's line has already reached. With indent 23 and width 78, a
    // line holds up to 55 characters of text.
    std::istringstream words(text);
    std::string out, word;
    size_t column = first;
    bool start = true;
    while (words >> word) {
        // The 1 counts the blank before the word. The first word of a line skips this test, so an
        // overlong word is put there uncut.
        if (!start && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            start = true;
        }
        if (!start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        start = false;
    }
    return out;
}

std::string parse(const std::vector<Option>& table, int argc, char** argv, std::vector<std::string>* positional) {
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::string value;
        bool inlineValue = false;
        const size_t equals = word.find('=');
        // Only words with two leading hyphens are split, at the first equals sign: "--name=a=b"
        // gives the value "a=b", while a positional "x=1" stays whole.
        if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
            inlineValue = true;
        }
        const Option* o = lookup(table, word);
        if (o == nullptr) {
            if (positional != nullptr && !word.empty() && word[0] != '-') {
                positional->push_back(word);
                continue;
            }
            return "unknown option '" + std::string(argv[i]) + "' (see --help)";
        }
        if (o->argument.empty()) {
            if (inlineValue) return word + " takes no value";
        } else if (!inlineValue) {
            // The next word is taken whatever it looks like, so "-5" can be a value. "--name="
            // does not come here: it passes an empty value.
            if (i + 1 >= argc) return "missing value after " + word;
            value = argv[++i];
        }
        // Parsing stops at the first problem, but what earlier options stored stays stored. A
        // repeated option calls take again.
        const std::string problem = o->take ? o->take(value) : std::string();
        if (!problem.empty()) return problem;
    }
    return std::string();
}

std::string help(const std::vector<Option>& table) {
    constexpr size_t kColumn = 23, kWidth = 78;
    std::string out;
    for (const Option& o : table) {
        std::string head = "  " + joinedNames(o, ", ");
        if (!o.argument.empty()) head += " " + o.argument;
        std::string text = o.help;
        if (!o.fallback.empty()) text += " (default " + o.fallback + ")";
        // At least one blank must separate head and help: a head of 22 characters still fits, one
        // of 23 puts the help on the next line.
        if (head.size() + 1 > kColumn) {
            out += head + "\n" + std::string(kColumn, ' ');
        } else {
            out += head + std::string(kColumn - head.size(), ' ');
        }
        out += wrap(text, kColumn, kWidth, kColumn) + "\n";
    }
    return out;
}

std::string roff(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == ' ') {
            if (!out.empty() && !blank) out += ' ';
            blank = true;
            continue;
        }
        blank = false;
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // roff reads a line that starts with a dot or quote as a request; the zero-width \& prevents
    // that. It is added after trimming, when the first character is final.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string manual(const std::vector<Option>& table) {
    std::ostringstream out;
    for (const Option& o : table) {
        // The names in bold, the argument in italics, then the help.
        out << ".TP\n";
        for (size_t i = 0; i < o.names.size(); ++i) out << (i ? ", " : "") << "\\fB" << roff(o.names[i]) << "\\fR";
        if (!o.argument.empty()) out << " \\fI" << roff(o.argument) << "\\fR";
        out << "\n" << roff(o.help);
        if (!o.fallback.empty()) out << " (default " << roff(o.fallback) << ")";
        out << "\n";
    }
    return out.str();
}

std::string completion(const std::string& program, const std::vector<Option>& table,
                       const std::vector<std::string>& firstWords) {
    std::string function = "_";
    for (char c : program) function += (c == '-' ? '_' : c);
    std::string all, valued, cases;
    for (const Option& o : table) {
        for (const std::string& n : o.names) all += (all.empty() ? "" : " ") + n;
        if (o.argument.empty()) continue;
        if (o.complete == "@file") {
            cases += "        " + joinedNames(o, "|") +
                     ")\n            compopt -o filenames 2>/dev/null\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                     "            return ;;\n";
        } else if (o.complete == "@dir") {
            cases += "        " + joinedNames(o, "|") + ")\n            COMPREPLY=($(compgen -d -- \"$cur\"))\n            return ;;\n";
        } else if (!o.complete.empty() && !o.completeSuffix.empty()) {
            cases += "        " + joinedNames(o, "|") + ")\n            COMPREPLY=($(compgen -W \"" + o.complete +
                     "\" -S " + o.completeSuffix + " -- \"$cur\"))\n            compopt -o nospace 2>/dev/null\n"
                     "            return ;;\n";
        } else if (!o.complete.empty()) {
            cases += "        " + joinedNames(o, "|") + ")\n            COMPREPLY=($(compgen -W \"" + o.complete +
                     "\" -- \"$cur\"))\n            return ;;\n";
        } else {
            valued += (valued.empty() ? "" : "|") + joinedNames(o, "|");
        }
    }
    std::string out = "# bash completion for " + program + " (made from its option table)\n\n" + function +
                      "() {\n    local cur prev\n    cur=${COMP_WORDS[COMP_CWORD]}\n    prev=${COMP_WORDS[COMP_CWORD-1]}\n" +
                      (firstWords.empty() ? std::string()
                                          : "    if [ \"$COMP_CWORD\" -eq 1 ] && [[ $cur != -* ]]; then\n"
                                            "        COMPREPLY=($(compgen -W \"" + joined(firstWords) +
                                                "\" -- \"$cur\"))\n        return\n    fi\n") +
                      "    case $prev in\n" + cases;
    if (!valued.empty()) out += "        " + valued + ")\n            return ;;\n";
    out += "    esac\n    COMPREPLY=($(compgen -W \"" + all + "\" -- \"$cur\"))\n}\ncomplete -F " + function + " " +
           program + "\n";
    return out;
}

std::string real(const std::string& text, const std::string& what, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then stops at the terminator as if all was
    // read. The negated range test also refuses NaN, for which both comparisons are false. On
    // failure `out` is unchanged.
    if (text.empty() || *end != '\0' || errno == ERANGE || !(v >= low && v <= high)) return "bad " + what + " '" + text + "'";
    out = v;
    return std::string();
}

// The closure holds a reference, so the target must outlive the table row that carries it.
std::function<std::string(const std::string&)> text(std::string& target) {
    return [&target](const std::string& v) {
        target = v;
        return std::string();
    };
}

std::function<std::string(const std::string&)> flag(bool& target) {
    return [&target](const std::string&) {
        target = true;
        return std::string();
    };
}

}  // namespace options
