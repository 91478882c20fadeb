#include "cli/output.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>
#ifndef _WIN32
#include <iconv.h>
#include <langinfo.h>
#endif

#include "cli/exit_codes.h"

namespace {

int out_error = 0;  // errno of the first failed write or flush of stdout

// The C library's names for "nothing to convert": UTF-8, and plain ASCII
// (the C locale), whose text is UTF-8 too as far as it goes.
bool charset_is_utf8_like(const std::string& charset)
{
    return charset == "UTF-8" || charset == "utf8" || charset == "ANSI_X3.4-1968" || charset == "ASCII";
}

// `text` from one character set to another. With `lossy`, what the target
// cannot hold becomes '?'; otherwise nothing is returned for it.
bool convert(const std::string& text, const char* to, const char* from, bool lossy, std::string* out)
{
#ifdef _WIN32
    // Never needed there: locale_charset() is UTF-8.
    (void)text, (void)to, (void)from, (void)lossy, (void)out;
    return false;
#else
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string result;
    std::vector<char> buffer(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    bool good = true;
    while (in_left > 0) {
        char* dest = buffer.data();
        size_t dest_left = buffer.size();
        const size_t done = iconv(cd, &in, &in_left, &dest, &dest_left);
        result.append(buffer.data(), static_cast<size_t>(dest - buffer.data()));
        if (done != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (!lossy) {
            good = false;
            break;
        }
        // Skip one character the target cannot take (a whole UTF-8 sequence).
        result += '?';
        ++in, --in_left;
        while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80)
            ++in, --in_left;
    }
    iconv_close(cd);
    if (good)
        *out = std::move(result);
    return good;
#endif
}

bool terminal_needs_conversion()
{
    static const bool needed = !charset_is_utf8_like(locale_charset());
    return needed;
}

std::string for_terminal(std::string_view text, bool terminal)
{
    std::string converted(text);
    if (terminal && terminal_needs_conversion()) {
        const std::string charset = locale_charset();
        convert(std::string(text), charset.c_str(), "UTF-8", true, &converted);
    }
    return converted;
}

}  // namespace

std::string locale_charset()
{
#ifdef _WIN32
    // The programs write UTF-8 on Windows, as everywhere else.
    return "UTF-8";
#else
    const char* charset = nl_langinfo(CODESET);
    return charset ? charset : "";
#endif
}

void adopt_locale_arguments(int argc, char**& argv)
{
    // Only the character set: numbers stay the C library's own.
    std::setlocale(LC_CTYPE, "");
    const std::string charset = locale_charset();
    if (charset_is_utf8_like(charset))
        return;
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.assign(argv, argv + argc);
    for (std::string& text : texts) {
        std::string utf8;
        // A byte the locale does not define is left alone: the checks then
        // name it.
        if (convert(text, "UTF-8", charset.c_str(), false, &utf8))
            text = std::move(utf8);
    }
    pointers.clear();
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argv = pointers.data();
}

bool out_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

bool err_is_terminal()
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    return terminal;
}

bool out_write(std::string_view text)
{
    if (out_error != 0)
        return false;
    const std::string converted = for_terminal(text, out_is_terminal());
    errno = 0;
    if (std::fwrite(converted.data(), 1, converted.size(), stdout) != converted.size()) {
        out_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool out_flush()
{
    if (out_error != 0)
        return false;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        out_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool out_failed()
{
    return out_error != 0;
}

void print_err_line(std::string_view text)
{
    std::string line = for_terminal(text, err_is_terminal());
    line += '\n';
    // Standard error has nowhere to report its own failure.
    (void)!std::fwrite(line.data(), 1, line.size(), stderr);
}

void print_message(std::string_view program, std::string_view text)
{
    std::string line(program);
    line += ": ";
    line += text;
    print_err_line(line);
}

int finish_output(std::string_view program, int code)
{
    out_flush();
    if (out_error == 0)
        return code;
    if (out_error == EPIPE)
        return MORV_EXIT_PIPE_CLOSED;
    print_message(program, std::string("cannot write standard output: ") + std::strerror(out_error));
    return MORV_EXIT_WRITE_FAILED;
}
