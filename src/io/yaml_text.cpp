// The checks run on YAML text before cv::FileStorage parses it, and the
// repeated-key check after.
#include "yaml_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "fail.h"

namespace zebio {
namespace {

// A reading of the YAML structure as OpenCV's reader nests it, enough to
// measure nesting: block collections are followed by their indentation, their
// '-' entries and their keys, flow collections by their brackets, outside
// quotes and comments. It never counts fewer levels than the reader makes
// (the fuzz targets check that), and more only for texts the reader takes
// otherwise than a person would (a plain value with a colon is a map to it),
// so a file of the right shape always passes.
class StructureScan {
public:
    // The origin is held by reference, so the string must outlive the scanner.
    StructureScan(const std::string& origin, int maxDepth) : m_origin(origin), m_maxDepth(maxDepth) {}

    // Feeds the text to Line one line at a time, keeping the number for messages. A trailing '\r'
    // is dropped so that CRLF files scan like LF files. Text ending in a newline yields one last
    // empty line, which Line ignores outside flow context.
    void Run(const std::string& text) {
        std::size_t begin = 0;
        int line = 0;
        while (begin <= text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            ++line;
            m_line = line;
            std::string content = text.substr(begin, end - begin);
            if (!content.empty() && content.back() == '\r') content.pop_back();
            Line(content);
            if (end == text.size()) break;
            begin = end + 1;
        }
    }

    // Whether the document is started by a "---" line.
    bool Started() const { return m_started; }
    // The first line taken as a directive ("%..." before the document), or 0.
    int DirectiveLine() const { return m_directiveLine; }

private:
    // An open block collection: the column it starts at and the key it hangs from. The key is
    // empty for the outermost level and "-" for a level opened by a sequence entry.
    struct Level {
        std::size_t indent;
        std::string key;
    };

    void Line(const std::string& s) {
        std::size_t pos = 0;
        if (!m_flow.empty() || m_quote) {
            Flow(s, pos);
            return;
        }
        while (pos < s.size() && s[pos] == ' ') ++pos;
        if (pos == s.size() || s[pos] == '#') return;
        if (pos == 0 && s[0] == '%') {
            // A directive inside the document ends an indented top-level
            // collection for the reader, with the loop below to follow.
            if (m_rootIndent) Refuse("a directive ('%') inside the document (directives go before it)");
            // Before "---" a directive; right after it, the reader takes the
            // line as the document's first content, measured below.
            if (!m_started) {
                if (!m_directiveLine) m_directiveLine = m_line;
                return;
            }
        }
        if (m_rootClosed) Refuse("text after the document's top-level collection ends");
        if (pos == 0 && s.compare(0, 3, "---") == 0) {
            DocumentStart(s);
            return;
        }
        // OpenCV's reader ends the document at "..." and, when text follows,
        // skips three characters blindly and loops for ever on a '-' there.
        if (s.compare(pos, 3, "...") == 0)
            Refuse("'...' ends a YAML document (a file holds one document, ended by the end of the file)");
        // A line less indented than the first one ends the top-level
        // collection there: the reader then treats what follows as the
        // start of another document, which it may loop on for ever.
        if (!m_rootIndent) {
            m_rootIndent = pos;
            m_rootLine = m_line;
        } else if (pos < *m_rootIndent)
            Refuse("less indented than the document's first line, so outside its top-level collection");
        Enter(pos);
        for (;;) {
            if (!Entries(s, pos)) return;
            RefuseTag(s, pos);
            if (s[pos] == '[' || s[pos] == '{') {
                // A document that is one flow collection ends where it closes.
                m_rootFlow = m_line == m_rootLine && m_block.size() == 1 && m_block.back().indent == pos;
                m_flowPath = Path("");
                Flow(s, pos);
                return;
            }
            const std::size_t colon = KeyEnd(s, pos);
            if (colon == std::string::npos) {
                CheckScalar(Trim(s.substr(pos)), Path(""));
                return;
            }
            std::string key = Trim(s.substr(pos, colon - pos));
            // OpenCV's reader throws std::length_error on some empty keys.
            if (key.empty()) Refuse("a key is missing before ':'");
            if (key.size() >= 2 && (key[0] == '"' || key[0] == '\'')) key = key.substr(1, key.size() - 2);
            std::size_t value = colon + 1;
            while (value < s.size() && s[value] == ' ') ++value;
            if (value == s.size() || s[value] == '#') {
                m_pendingKey = key;  // the value follows on deeper lines
                return;
            }
            RefuseTag(s, value);
            if (s[value] == '[' || s[value] == '{') {
                m_flowPath = Path(key);
                Flow(s, value);
                return;
            }
            // A quoted scalar; one whose quote does not close on the line is
            // read as plain text.
            if ((s[value] == '"' || s[value] == '\'') && QuoteEnd(s, value) != std::string::npos) return;
            if (!OpensEntry(s, value) && KeyEnd(s, value) == std::string::npos) {
                CheckScalar(StripComment(s.substr(value)), Path(key));
                return;
            }
            // A sequence or a map on the key's own line, one level deeper
            // than the key.
            Push(value, key);
            pos = value;
        }
    }

    // Whether the reader may take the '-' at pos as a block sequence entry:
    // it needs no space after it ("--x" is an entry holding an entry "x", a
    // run of dashes as many sequences, one inside the other), and is a
    // number's sign only before a digit, or before '.' and a digit or the
    // 'I' of an infinity ("-.5", "-.Inf"; "-. x" can be an entry holding a
    // map).
    static bool OpensEntry(const std::string& s, std::size_t pos) {
        const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
        if (at(pos) != '-') return false;
        const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(at(i))) != 0; };
        if (digit(pos + 1)) return false;
        return !(at(pos + 1) == '.' && (digit(pos + 2) || at(pos + 2) == 'I' || at(pos + 2) == 'i'));
    }

    // The entries from pos on: each opens a sequence at its column. False
    // when the line ends with an entry whose value follows on deeper lines;
    // otherwise pos is left at the first entry's content.
    bool Entries(const std::string& s, std::size_t& pos) {
        while (OpensEntry(s, pos)) {
            Enter(pos);
            std::size_t next = pos + 1;
            while (next < s.size() && s[next] == ' ') ++next;
            if (next == s.size() || s[next] == '#') {
                m_pendingKey = "-";
                return false;
            }
            // A nested entry or a map inside the entry is one level deeper.
            if (OpensEntry(s, next) || KeyEnd(s, next) != std::string::npos) Push(next, "-");
            pos = next;
        }
        return true;
    }

    // A line or entry starting at column `indent` in block context.
    void Enter(std::size_t indent) {
        while (!m_block.empty() && m_block.back().indent > indent) m_block.pop_back();
        // Only a deeper column opens a level; an equal one continues the collection already there.
        // After "a:", a line "  b: 1" pushes column 2 with key "a", while "b: 1" at column 0
        // pushes nothing. The pending key is cleared either way, so it can name only what directly
        // follows it.
        if (m_block.empty() || m_block.back().indent < indent) Push(indent, m_pendingKey);
        m_pendingKey.clear();
    }

    // Checks after adding, so exactly m_maxDepth levels pass. With a limit of 1, "a:" followed by
    // an indented "b: 1" fails on the second line.
    void Push(std::size_t indent, const std::string& key) {
        m_block.push_back({indent, key});
        Check(static_cast<int>(m_block.size()));
    }

    void Check(int depth) const {
        if (depth > m_maxDepth)
            Fail(m_origin, "nested deeper than the format allows (more than " + std::to_string(m_maxDepth) +
                               (m_maxDepth == 1 ? " level" : " levels") + ") at line " + std::to_string(m_line));
    }

    // Flow context from `pos` to the end of the line.
    void Flow(const std::string& s, std::size_t pos) {
        for (; pos < s.size(); ++pos) {
            const char c = s[pos];
            if (m_quote) {
                if (m_quote == '"' && c == '\\') ++pos;
                else if (c == m_quote) {
                    if (m_quote == '\'' && pos + 1 < s.size() && s[pos + 1] == '\'') ++pos;
                    else m_quote = 0;
                }
                continue;
            }
            // A quote opens a quoted scalar only where a token starts; inside
            // one ("-\".5") the reader takes it as a plain character.
            if ((c == '"' || c == '\'') && m_token.find_first_not_of(" \t") == std::string::npos) {
                m_quote = c;
                m_token.clear();
                continue;
            }
            if (c == '#' && (pos == 0 || s[pos - 1] == ' ' || s[pos - 1] == '\t')) break;
            // Likewise a bracket opens a collection only where a token starts
            // ("a[b" is one plain token, and its ']' closes the collection
            // around it); a closing bracket closes wherever it is.
            if ((c == '[' || c == '{') && m_token.find_first_not_of(" \t") == std::string::npos) {
                m_flow.push_back(c == '{');
                Check(static_cast<int>(m_block.size() + m_flow.size()));
                m_token.clear();
            } else if (c == ']' || c == '}' || c == ',') {
                CheckScalar(Trim(m_token), m_flowPath);
                m_token.clear();
                if (c != ',' && !m_flow.empty()) {
                    m_flow.pop_back();
                    if (!m_flow.empty()) continue;
                    if (m_rootFlow) {
                        m_rootClosed = true;
                        const std::size_t rest = s.find_first_not_of(' ', pos + 1);
                        if (rest != std::string::npos && s[rest] != '#')
                            Refuse("text after the document's top-level collection ends");
                    }
                    return;
                }
            } else if (c == ':' && !m_flow.empty() && m_flow.back()) {
                m_token.clear();  // a key in a flow map; in a list ':' is plain ("[a:[b]" is one token)
            } else {
                m_token += c;
            }
        }
        // A scalar may continue on the next line.
        m_token += ' ';
    }

    // "---" starts the document; a second one would start another, and
    // text after it on its line would be a document the reader measures
    // from that column (and the nesting check would not see).
    void DocumentStart(const std::string& s) {
        if (m_rootIndent || m_started) Refuse("'---' starts a second YAML document (a file holds one)");
        m_started = true;
        const std::size_t rest = s.find_first_not_of(' ', 3);
        if (rest != std::string::npos && s[rest] != '#') Refuse("text after '---' (begin the document on the next line)");
    }

    // A tag ("!!map") makes the reader take a collection on the same line
    // as the top-level one, hiding where the document ends from the checks
    // above; the format has none.
    void RefuseTag(const std::string& s, std::size_t pos) const {
        if (pos < s.size() && s[pos] == '!') Refuse("a YAML tag ('!') (the format has none)");
    }

    [[noreturn]] void Refuse(const std::string& what) const {
        Fail(m_origin, "line " + std::to_string(m_line) + ": " + what);
    }

    // The closing quote of the quoted text starting at pos, or npos when it
    // does not close on the line.
    static std::size_t QuoteEnd(const std::string& s, std::size_t pos) {
        const char q = s[pos];
        std::size_t close = pos + 1;
        while (close < s.size() && s[close] != q) close += (q == '"' && s[close] == '\\') ? 2 : 1;
        return close < s.size() ? close : std::string::npos;
    }

    // Where a "key:" ends (the colon), or npos when the text is no key. The
    // reader takes plain text with a ':' anywhere on its line as a key, with
    // or without a space after the colon ("a:b" and "http://x" are maps),
    // even in a comment after it ("a # b:c"), and on a key's line as the key
    // of a map inside ("a: b: c" is two levels). A line that starts with a
    // quote may end its key at the first colon too ("': x: y" is two levels),
    // so the first colon is taken whatever comes before it: what follows it
    // is then scanned as the value, which never counts fewer levels.
    static std::size_t KeyEnd(const std::string& s, std::size_t pos) { return s.find(':', pos); }

    static std::string Trim(const std::string& s) {
        const std::size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos) return std::string();
        const std::size_t b = s.find_last_not_of(" \t");
        return s.substr(a, b - a + 1);
    }
    static std::string StripComment(const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i] == '#' && (i == 0 || s[i - 1] == ' ')) return Trim(s.substr(0, i));
        return Trim(s);
    }

    // Joins the keys of the open levels with dots, then adds the given key. With "b: 1" indented
    // below "a:", the levels hold "" and "a", so Path("b") gives "a.b". Sequence entries add no
    // part.
    std::string Path(const std::string& key) const {
        std::string path;
        for (const Level& level : m_block) {
            if (level.key.empty() || level.key == "-") continue;
            path += (path.empty() ? "" : ".") + level.key;
        }
        if (!key.empty()) path += (path.empty() ? "" : ".") + key;
        return path;
    }

    // An optional sign and one or more decimal digits. Tested character by
    // character: std::regex matches a repetition by recursing once per
    // character, so a token of some ten thousand digits overflowed the stack.
    static bool IsDecimalInteger(const std::string& token) {
        const std::size_t first = !token.empty() && (token[0] == '-' || token[0] == '+') ? 1 : 0;
        if (first == token.size()) return false;
        return std::all_of(token.begin() + static_cast<std::ptrdiff_t>(first), token.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }

    // The parser reads integers with strtol and keeps the low 32 bits, so
    // 99999999999999999999 would become -1: refuse what does not fit.
    void CheckScalar(const std::string& token, const std::string& path) const {
        if (token.size() < 10 || !IsDecimalInteger(token)) return;
        errno = 0;
        const long long value = std::strtoll(token.c_str(), nullptr, 10);
        if (errno != ERANGE && value >= INT_MIN && value <= INT_MAX) return;
        const std::string where = path.empty() ? "line " + std::to_string(m_line) : "field '" + path + "'";
        Fail(m_origin, where + ": " + token + " does not fit a 32-bit integer (write " + token +
                           ".0 if a real number is meant)");
    }

    const std::string& m_origin;
    int m_maxDepth;
    int m_line = 0;
    std::vector<Level> m_block;
    std::string m_pendingKey;
    std::vector<bool> m_flow;  // the open flow collections, outermost first: true for a map
    std::optional<std::size_t> m_rootIndent;  // the first line's, in block context
    int m_rootLine = 0;
    int m_directiveLine = 0;
    bool m_started = false;                   // "---" seen
    bool m_rootFlow = false;                  // the document is one flow collection
    bool m_rootClosed = false;                // ... and it has closed
    char m_quote = 0;
    std::string m_token;
    std::string m_flowPath;
};

// Walks the parsed tree, comparing keys within one map only; the same name in different maps is
// allowed. Sequence elements pass the prefix on without an index, so a repeat inside a list under
// "a" is reported as "a.b".
void RefuseRepeatedKeys(const cv::FileNode& node, const std::string& origin, const std::string& prefix) {
    if (node.isMap()) {
        std::set<std::string> seen;
        for (const std::string& key : node.keys()) {
            const std::string path = prefix.empty() ? key : prefix + "." + key;
            if (!seen.insert(key).second)
                Fail(origin, "field '" + path + "' appears twice (each field may be given once)");
        }
        // Descends once per distinct key, after this map has proved free of repeats, so looking a
        // child up by name is unambiguous.
        for (const std::string& key : seen) RefuseRepeatedKeys(node[key], origin, prefix.empty() ? key : prefix + "." + key);
    } else if (node.isSeq()) {
        for (std::size_t i = 0; i < node.size(); ++i) RefuseRepeatedKeys(node[static_cast<int>(i)], origin, prefix);
    }
}

}  // namespace

std::string YamlErrorText(const cv::Exception& e, int hiddenLines) {
    static const std::regex located(R"(^\((\d+)\): (.*)$)");
    for (const std::string& part : {e.func, e.err}) {
        std::smatch match;
        if (std::regex_match(part, match, located)) {
            const int line = std::stoi(match[1].str()) - hiddenLines;
            return "line " + std::to_string(line) + ": " + match[2].str();
        }
    }
    return e.err;
}

void FailFromParser(const std::string& origin, int hiddenLines) {
    try {
        throw;
    } catch (const IoError&) {
        throw;
    } catch (const cv::Exception& e) {
        Fail(origin, "not valid YAML: " + YamlErrorText(e, hiddenLines));
    } catch (const std::exception& e) {
        // OpenCV's reader throws standard exceptions on some malformed
        // texts (std::length_error on an empty key).
        Fail(origin, std::string("not valid YAML (the YAML reader failed: ") + e.what() + ")");
    } catch (...) {
        Fail(origin, "not valid YAML (the YAML reader failed)");
    }
}

YamlDocument ParseYaml(const std::string& input, const std::string& origin, int maxDepth) {
    std::string text = input;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // The reader takes the text as a C string and stops at a NUL byte, so
    // the checks below would measure other text than it reads.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const long long line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        Fail(origin, "line " + std::to_string(line) + ": a NUL byte (a YAML text has none)");
    }
    StructureScan scan(origin, maxDepth);
    scan.Run(text);
    // FileStorage only recognises YAML in memory by its header line; a file
    // written by hand may lack it, or have only the "---" that follows it.
    const bool hasHeader = text.rfind("%YAML", 0) == 0;
    const bool hasStart = !hasHeader && scan.Started();
    // Without either, the text goes after a supplied "---", where the
    // reader takes a '%' line as content the checks did not measure.
    if (!hasHeader && !hasStart && scan.DirectiveLine() != 0) {
        Fail(origin, "line " + std::to_string(scan.DirectiveLine()) +
                         ": a directive ('%') in a text without a '%YAML' header line or '---' after it");
    }
    const int hiddenLines = hasHeader ? 0 : hasStart ? 1 : 2;
    if (!hasHeader) text = (hasStart ? "%YAML:1.0\n" : "%YAML:1.0\n---\n") + text;
    YamlDocument doc;
    try {
        doc.storage.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    } catch (...) {
        FailFromParser(origin, hiddenLines);
    }
    if (!doc.storage.isOpened()) Fail(origin, "not valid YAML");
    doc.root = doc.storage.root();
    RefuseRepeatedKeys(doc.root, origin, "");
    return doc;
}

}  // namespace zebio
