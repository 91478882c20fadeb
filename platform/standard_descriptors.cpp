#include "platform/standard_descriptors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

#ifdef _WIN32

bool hold_standard_descriptors()
{
    return true;
}

#else

namespace {

bool is_closed(int fd)
{
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// Moves `from` onto `fd` unless it is there already.
bool settle_on(int from, int fd)
{
    if (from == fd)
        return true;
    const bool moved = dup2(from, fd) == fd;
    close(from);
    return moved;
}

// A stand-in where /dev/null is missing (a bare chroot): the end of a pipe
// that refuses the stream's direction just as well.
bool hold_with_pipe(int fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    const int kept = fd == STDIN_FILENO ? ends[1] : ends[0];
    const int other = fd == STDIN_FILENO ? ends[0] : ends[1];
    // The lower numbers first: `fd` may be one of them.
    if (other == fd) {
        const bool moved = dup2(kept, fd) == fd;
        close(kept);
        return moved;
    }
    close(other);
    return settle_on(kept, fd);
}

}  // namespace

bool hold_standard_descriptors()
{
    bool held_all = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!is_closed(fd))
            continue;
        // No O_CLOEXEC: a child started by the program gets the same
        // three numbers held.
        const int stand_in = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 ? settle_on(stand_in, fd) : hold_with_pipe(fd))
            continue;
        held_all = false;
    }
    return held_all;
}

#endif

}  // namespace platform
