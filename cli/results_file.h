// The --results file of morv configure. An earlier file is kept whole until
// there is something to put in its place: the results go to a temporary
// file beside it that is renamed over it at the end, so that a run that
// stops early (no dongle, Ctrl+C before the dongle came up, a full disk)
// leaves the earlier file as it was and no temporary file behind.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

class ResultsFile {
public:
    ResultsFile() = default;
    // Removes the temporary file unless the results were put in place.
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    // Before anything is sent: refuses a path that is a folder, cannot be
    // written or is the input itself (`input`, "-" for standard input; the
    // same file also under another name or through a link), and makes the
    // temporary file. A message naming the problem ("--results: ...").
    std::optional<std::string> prepare(const std::string& path, const std::string& input);

    bool prepared() const { return prepared_; }

    // Writes `text` and puts it in place, with an earlier file's
    // permissions. A message naming what failed; an earlier file is then
    // left as it was (unless it is written in place, see prepare).
    std::optional<std::string> commit(const std::string& text);

private:
    void discard();

    std::string shown_;                 // the path as given, for messages
    std::filesystem::path target_;      // where the results end up, a link followed
    std::filesystem::path temporary_;   // empty when written in place
    std::FILE* file_ = nullptr;         // the temporary file
    bool prepared_ = false;
};
