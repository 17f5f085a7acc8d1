#pragma once

#include <cstdint>
#include <string>

// The folder that holds one emulated device's lasting state (flash, OTP, serial, presence)
// and its fault knobs. A knob is read from the environment first (EMUDFU_<NAME>), then
// from a file <name> in the folder.
namespace emudfu {

std::int64_t nowMs();
void sleepMs(std::int64_t ms);

class StateDir
{
public:
    explicit StateDir(std::string path);

    // ${EMUDFU_STATE_DIR}, or ${TMPDIR:-/tmp}/emudfu-default without it.
    static std::string fromEnvironment();

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const;

    bool makePath() const;
    bool exists(const std::string &name) const;
    void remove(const std::string &name) const;

    // Whole-file text, surrounding white space removed; false when the file is missing.
    bool readText(const std::string &name, std::string &text) const;
    // Written to a temporary file and renamed, so a reader never sees half a value.
    bool writeText(const std::string &name, const std::string &text) const;
    bool readNumber(const std::string &name, long long &value) const;

    // Knob value from the environment or the folder; a trailing ",once" is not part of it.
    bool knob(const std::string &name, std::string &value) const;
    bool knobNumber(const std::string &name, long long &value) const;
    long long knobNumberOr(const std::string &name, long long fallback) const;
    bool knobFlag(const std::string &name) const;
    // A file knob written as "<value>,once" is removed after it has fired once.
    void knobFired(const std::string &name) const;

    // Makes the file exactly size bytes: missing bytes become fill, extra bytes are cut.
    bool ensureSize(const std::string &name, long size, unsigned char fill) const;

private:
    bool rawKnob(const std::string &name, std::string &value, bool &fromFile) const;

    std::string m_path;
};

// Holds <folder>/<name> locked (flock, exclusive) for its lifetime. Several tool runs of a
// station share one state folder, so whatever they all update (the enumeration count, bus
// addresses, a device coming back) is changed under it. Nested locks of the same file in
// one process share the first one: a second flock on a new descriptor would wait for the
// process itself.
class FolderLock
{
public:
    FolderLock(const StateDir &dir, const std::string &name);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    std::string m_path;
};

// Parses decimal or 0x-prefixed hexadecimal; false on anything else.
bool parseNumber(const std::string &text, long long &value);

} // namespace emudfu
