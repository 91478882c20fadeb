/*
 * Reads figures about the running process and its threads from /proc as text, opening the file
 * afresh on each call. A file that cannot be opened reads as empty, so it ends in the caller's
 * `missing` or in -1.
 */
#include "proc_stats.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

long status_number(const std::string& path, const char* field, long missing)
{
    std::ifstream in(path);
    std::string line;
    // The colon keeps a field from matching a longer name that starts the same way.
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return missing;
}

std::string task_path(long tid)
{
    return "/proc/self/task/" + std::to_string(tid);
}

}  // namespace

long proc_status_number(const char* field, long missing)
{
    return status_number("/proc/self/status", field, missing);
}

long proc_thread_status_number(long tid, const char* field, long missing)
{
    return status_number(task_path(tid) + "/status", field, missing);
}

double proc_thread_cpu_s(long tid)
{
    if (tid <= 0)
        return -1;
    std::ifstream stat(task_path(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in brackets may hold spaces and brackets: count from the last.
    const size_t after_name = text.rfind(')');
    // substr throws when its start lies past the end, so cut-off text must leave here.
    if (after_name == std::string::npos || after_name + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Both times are in clock ticks: at 100 a second, 250 ticks give 2.5.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
