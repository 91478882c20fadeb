#include "cli/results_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>  // MinGW's too: open, close, access
#ifdef _WIN32
#include <io.h>
#endif

#include "core/text/safe_text.h"

namespace fs = std::filesystem;

namespace {

#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

std::string errno_text(int error)
{
    return std::strerror(error);
}

// True when `path` names the same file as descriptor `fd` (a shell's
// redirection: `--from - < beacons.csv`, or results onto standard output).
bool same_as_descriptor(const fs::path& path, int fd)
{
#ifdef _WIN32
    (void)path, (void)fd;
    return false;  // no inode numbers to compare
#else
    struct stat a {}, b {};
    return fstat(fd, &b) == 0 && stat(path.c_str(), &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// Opens a new file that no one else has, beside `target`: its name starts
// with a dot and the target's name, so that a user who sees it knows whose
// it is. The mode is what a new file gets (0666 less the umask).
int create_beside(const fs::path& target, fs::path* made)
{
    std::random_device seed;
    std::mt19937 random(seed());
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const fs::path candidate =
            target.parent_path() /
            ("." + target.filename().string() + ".morv-" + std::to_string(random() % 1000000000u) + ".tmp");
        const int fd = ::open(candidate.string().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (fd >= 0) {
            *made = candidate;
            return fd;
        }
        error = errno;
    }
    errno = error;
    return -1;
}

}  // namespace

ResultsFile::~ResultsFile()
{
    discard();
}

void ResultsFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

std::optional<std::string> ResultsFile::prepare(const std::string& path, const std::string& input)
{
    shown_ = terminal_safe(path);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);  // a link followed
    const bool exists = fs::exists(status);
    if (fs::is_directory(status))
        return "--results: " + shown_ + " is a folder; give a file name";
    if (exists) {
        std::error_code same_ec;
        const bool same_input = input == "-" ? same_as_descriptor(path, 0) : fs::equivalent(path, input, same_ec);
        if (same_input)
            return "--results: " + shown_ + " is the --from file" +
                   (input == "-" ? std::string(" (standard input)") : std::string()) +
                   "; the results would replace it: give the results another file name";
    }
    // An existing file is replaced where it is, also behind a link.
    target_ = exists ? fs::canonical(path, ec) : fs::path(path);
    if (ec)
        target_ = path;
    if (target_.parent_path().empty())
        target_ = fs::path(".") / target_;

    // What cannot be renamed over is written where it is, at the end: a
    // device or a pipe (/dev/stdout), a file with several names (a rename
    // would part them), a file this user may write in a folder it may not.
    bool in_place = exists && !fs::is_regular_file(status);
#ifndef _WIN32
    struct stat info {};
    if (exists && stat(target_.c_str(), &info) == 0)
        in_place = in_place || info.st_nlink > 1 || same_as_descriptor(target_, 1) || same_as_descriptor(target_, 2);
#endif
    if (!in_place) {
        const int fd = create_beside(target_, &temporary_);
        if (fd >= 0) {
            file_ = fdopen(fd, "wb");
            if (!file_) {
                const int error = errno;
                ::close(fd);
                discard();
                return "--results: cannot write " + shown_ + ": " + errno_text(error);
            }
            // The new file takes the place of the old one as it was: its
            // permissions from the start (a file kept from others is never
            // readable in between), and its owner and group where this user
            // may give them (root writing a user's file).
            if (exists) {
                std::error_code ignored;
                fs::permissions(temporary_, status.permissions(), fs::perm_options::replace, ignored);
#ifndef _WIN32
                if (fchown(fd, info.st_uid, info.st_gid) != 0) {
                    // Another owner is root's to give: the file is this user's.
                }
#endif
            }
            prepared_ = true;
            return std::nullopt;
        }
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM && error != EROFS))
            return "--results: cannot write " + shown_ + ": " + errno_text(error);
        // A folder this user may not write: the file itself may still be.
    }
    if (::access(target_.string().c_str(), W_OK) != 0)
        return "--results: cannot write " + shown_ + ": " + errno_text(errno);
    prepared_ = true;
    return std::nullopt;
}

std::optional<std::string> ResultsFile::commit(const std::string& text)
{
    const bool in_place = temporary_.empty();
    std::FILE* file = in_place ? std::fopen(target_.string().c_str(), "wb") : file_;
    file_ = nullptr;
    if (!file)
        return "--results: cannot write " + shown_ + ": " + errno_text(errno);
    errno = 0;
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
#ifndef _WIN32
    // On the disk before the rename makes it the results file: a crash then
    // leaves the old file or the new one, never an empty one.
    if (error == 0 && !in_place && fsync(fileno(file)) != 0)
        error = errno;
#endif
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        discard();
        return "--results: cannot write " + shown_ + ": " + errno_text(error);
    }
    if (in_place)
        return std::nullopt;
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        discard();
        return "--results: cannot write " + shown_ + ": " + ec.message();
    }
    temporary_.clear();
    return std::nullopt;
}
