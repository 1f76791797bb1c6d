// Writing a whole file so that nobody ever sees half of it and nobody can make
// us write somewhere else. The bytes go to a temporary file beside the target,
// created under a fresh name with O_EXCL|O_NOFOLLOW (a name or link planted in
// the folder beforehand is never opened), then synced, renamed over the target,
// and the folder synced so that the rename itself survives a power cut.
//
// A new file gets the permissions a plain create would give it: 0666 less the
// umask (or the folder's default ACL), applied by the kernel as the file is
// made. A file that is replaced keeps its own permission bits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rux {

class SafeWriter {
public:
    struct Options {
        // False: an existing target wins (the new file is linked into place, not
        // renamed), and Commit fails with EEXIST.
        bool replace = true;
    };

    explicit SafeWriter(std::string target) : SafeWriter(std::move(target), Options{}) {}
    SafeWriter(std::string target, Options options);
    // A temporary that was never committed goes.
    ~SafeWriter();
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    // Creates the temporary file; false with Error() set.
    bool Open();
    bool Write(const void* data, size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Flushes the temporary to the disk and closes it; Commit does it when the
    // caller has not.
    bool Sync();
    // Puts the file in place and syncs the folder.
    bool Commit();

    const std::string& Target() const { return m_target; }
    const std::string& TemporaryPath() const { return m_temporary; }
    // The descriptor of the open temporary (-1 before Open and after Sync).
    int Descriptor() const { return m_fd; }
    // "<target>: <cause>", one line.
    const std::string& Error() const { return m_error; }
    // The errno of the failure.
    int ErrorNumber() const { return m_errno; }

    // The temporaries of a target start with this prefix, followed by '.'.
    static std::string TemporaryPrefix(const std::string& target) { return target + ".tmp"; }

    // Chooses the temporary's name for each attempt; the writer goes on to the
    // next attempt when a name is taken. Tests set it to make the writer meet a
    // name they planted; null restores fresh random names.
    typedef std::string (*NameChooser)(const std::string& target, unsigned attempt);
    static void SetNameChooser(NameChooser chooser);

private:
    bool Fail(int err);
    void Discard();

    std::string m_target;
    Options m_options;
    std::string m_temporary;
    int m_fd = -1;
    bool m_synced = false;
    bool m_committed = false;
    std::string m_error;
    int m_errno = 0;
};

// The whole file in one call; false with *error ("<path>: <cause>") set.
bool WriteFileSafely(const std::string& path, std::string_view bytes, std::string* error,
                     SafeWriter::Options options = {});

// Removes the temporaries of writers that died before their rename: only our
// own regular files, never a link. Safe only under a lock that every writer of
// the target holds while its temporary exists.
void RemoveStaleTemporaries(const std::string& target);

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace rux
