// The record an apply leaves: one JSON line per carrier, appended to a log that
// a production line keeps to know what each module holds and since when.
#pragma once

#include <string>

namespace ruxflash {

class ApplyLog {
public:
    // Opens (creating) the log for appending; throws std::runtime_error with the
    // reason, so that an apply stops before it writes a carrier it could not record.
    explicit ApplyLog(const std::string& path);
    ~ApplyLog();
    ApplyLog(const ApplyLog&) = delete;
    ApplyLog& operator=(const ApplyLog&) = delete;

    // $XDG_STATE_HOME/korvella/apply.jsonl (default ~/.local/state/korvella/).
    static std::string DefaultPath();
    const std::string& Path() const { return m_path; }
    // One line, written whole; throws when it cannot be.
    void Append(const std::string& line);

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace ruxflash
