/*
 * Turns CSV text into records and maps a byte offset back to its line and field. The reader goes
 * through the text once, its steps sharing one cursor and one line counter. A step that fails
 * leaves its reason in a shared error text and returns false, which ends the run with the rows
 * read before it kept. The offset lookup is a scan of its own that has to count lines as the
 * reader does.
 */
#include "cli/csv.h"

namespace {

// Keeps a reference to the text, which must outlive the reader. One object serves one run, since
// the cursor is never set back.
class CsvReader {
public:
    CsvReader(const std::string& text, char separator) : text_(text), separator_(separator) {}

    CsvParse run()
    {
        CsvParse result;
        while (pos_ < text_.size()) {
            if (at_line_end()) {  // an empty line
                skip_line_end();
                continue;
            }
            CsvRow row;
            // Taken before the fields are read: a quoted field may hold line breaks and move line_
            // on.
            row.line = line_;
            if (!read_record(row.fields)) {
                result.error = error_;
                result.error_line = line_;
                return result;
            }
            result.rows.push_back(std::move(row));
        }
        return result;
    }

private:
    // Reads text_[pos_] unchecked, so callers first make sure that pos_ is inside the text.
    bool at_line_end() const { return text_[pos_] == '\n' || text_[pos_] == '\r'; }

    void skip_line_end()
    {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n')
            ++pos_;
        ++pos_;
        ++line_;
    }

    bool read_record(std::vector<std::string>& fields)
    {
        for (;;) {
            std::string field;
            if (!read_field(field))
                return false;
            fields.push_back(std::move(field));
            if (pos_ >= text_.size())
                return true;
            if (at_line_end()) {
                skip_line_end();
                return true;
            }
            // Another field follows a separator even at the end of the text: "a," gives "a" and an
            // empty field.
            ++pos_;  // the separator
        }
    }

    // A tab that separates must not count as blank: skipping it would turn "a", tab, tab, "b" into
    // two fields instead of three.
    bool is_blank(char c) const { return (c == ' ' || c == '\t') && c != separator_; }
    bool at_field_end() const { return pos_ >= text_.size() || text_[pos_] == separator_ || at_line_end(); }

    void skip_blanks()
    {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }

    bool read_field(std::string& field)
    {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == '"')
            return read_quoted(field);
        while (!at_field_end()) {
            if (text_[pos_] == '"') {
                error_ = "a quote inside an unquoted field";
                return false;
            }
            field += text_[pos_++];
        }
        while (!field.empty() && is_blank(field.back()))
            field.pop_back();
        return true;
    }

    bool read_quoted(std::string& field)
    {
        const int start_line = line_;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size()) {
                // The search for the closing quote ran to the end of the text; go back to the line
                // of the opening quote, so that the error points there.
                line_ = start_line;
                error_ = "a quoted field is not closed";
                return false;
            }
            const char c = text_[pos_++];
            if (c == '"') {
                // Two quotes in a row stand for one: "a""b" in quotes reads as a"b.
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    field += '"';
                    ++pos_;
                    continue;
                }
                skip_blanks();
                if (!at_field_end()) {
                    error_ = "text after a closing quote";
                    return false;
                }
                return true;
            }
            if (c == '\n')
                ++line_;
            field += c;
        }
    }

    const std::string& text_;
    const char separator_;
    size_t pos_ = 0;
    int line_ = 1;
    std::string error_;
};

}  // namespace

CsvParse parse_csv(const std::string& text, char separator)
{
    return CsvReader(text, separator).run();
}

CsvPlace csv_place(const std::string& text, size_t offset, char separator)
{
    CsvPlace place;
    bool quoted = false;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\n' || (c == '\r' && !quoted && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++place.line;
            if (!quoted)
                place.column = 1;
        } else if (c == separator && !quoted) {
            ++place.column;
        }
    }
    return place;
}
