/*
 * Keeps the emulator's state in small text files, one value per file, so that it outlasts a tool
 * run and can be shared between processes. Reads trim white space and writes replace the whole
 * file, which makes a written value come back without its newline. Knobs are settings read through
 * the same files, with an environment variable taking precedence. A change that depends on an
 * earlier read needs a FolderLock around both steps, since the file methods do not lock.
 */
#include "statedir.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace emudfu {

// Wall-clock time rather than a clock private to the process, so a value stored by one run can be
// compared in a later one.
std::int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(std::int64_t ms)
{
    if (ms <= 0)
        return;
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000;
    // A signal ends nanosleep early and leaves the remaining time in ts, so the next turn sleeps
    // only for the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) { }
}

// Base 0 follows C notation: "0x10" is 16 and "010" is 8. The whole text has to be a number that
// fits; otherwise value is left alone, which callers use to keep a preset.
bool parseNumber(const std::string &text, long long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = v;
    return true;
}

static std::string trimmed(const std::string &s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    // The cast matters: isspace is undefined for the negative values a plain char can have.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

StateDir::StateDir(std::string path)
    : m_path(std::move(path))
{ }

// A variable that is set but empty counts as unset, both for the folder and for TMPDIR.
std::string StateDir::fromEnvironment()
{
    const char *dir = std::getenv("EMUDFU_STATE_DIR");
    if (dir && *dir)
        return dir;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    return base + "/emudfu-default";
}

std::string StateDir::file(const std::string &name) const
{
    return m_path + "/" + name;
}

bool StateDir::makePath() const
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes over a leading slash. "/tmp/a" gives "/tmp" and then, when
        // no slash is left, the whole path.
        pos = m_path.find('/', pos + 1);
        partial = m_path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool StateDir::exists(const std::string &name) const
{
    struct stat st
    { };
    return stat(file(name).c_str(), &st) == 0;
}

void StateDir::remove(const std::string &name) const
{
    unlink(file(name).c_str());
}

bool StateDir::readText(const std::string &name, std::string &text) const
{
    const int fd = open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string all;
    char buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buf, std::size_t(n));
        // Bounds the memory used for an unexpectedly large file: reading stops after the block
        // that passes 64 KiB.
        if (all.size() > 65536)
            break;
    }
    close(fd);
    text = trimmed(all);
    return true;
}

bool StateDir::writeText(const std::string &name, const std::string &text) const
{
    const std::string target = file(name);
    // Written beside the target and then renamed over it, so a reader sees the old or the new
    // content, never half of it. The process id keeps two processes from sharing a temporary file.
    const std::string temp = target + ".tmp." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const std::string content = text + "\n";
    const bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    close(fd);
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool StateDir::readNumber(const std::string &name, long long &value) const
{
    std::string text;
    return readText(name, text) && parseNumber(text, value);
}

// The knob "devices" is looked up as EMUDFU_DEVICES first and then as the file "devices". A
// variable that is set but empty still hides the file.
bool StateDir::rawKnob(const std::string &name, std::string &value, bool &fromFile) const
{
    std::string envName = "EMUDFU_";
    for (char c : name)
        envName += char(std::toupper(static_cast<unsigned char>(c)));
    if (const char *env = std::getenv(envName.c_str())) {
        value = trimmed(env);
        fromFile = false;
        return true;
    }
    fromFile = true;
    return readText(name, value);
}

bool StateDir::knob(const std::string &name, std::string &value) const
{
    bool fromFile = false;
    if (!rawKnob(name, value, fromFile))
        return false;
    // The suffix marks a knob for single use and is no part of its value: "5,once" reads as 5.
    // Reading does not use it up; knobFired does.
    const std::string once = ",once";
    if (value.size() >= once.size() && value.compare(value.size() - once.size(), once.size(), once) == 0)
        value = trimmed(value.substr(0, value.size() - once.size()));
    return true;
}

bool StateDir::knobNumber(const std::string &name, long long &value) const
{
    std::string text;
    return knob(name, text) && parseNumber(text, value);
}

long long StateDir::knobNumberOr(const std::string &name, long long fallback) const
{
    long long value = 0;
    return knobNumber(name, value) ? value : fallback;
}

bool StateDir::knobFlag(const std::string &name) const
{
    std::string text;
    if (!knob(name, text))
        return false;
    // A present but empty file counts as set; "0", "no", "off" and "false" do not.
    return !(text == "0" || text == "no" || text == "off" || text == "false");
}

// To be called once the knob has taken effect. It reads the raw value because knob() hides the
// suffix, and deletes the file so that later reads find the knob unset. A value from the
// environment cannot be used up this way.
void StateDir::knobFired(const std::string &name) const
{
    std::string value;
    bool fromFile = false;
    if (!rawKnob(name, value, fromFile) || !fromFile)
        return;
    const std::string once = ",once";
    if (value.size() >= once.size() && value.compare(value.size() - once.size(), once.size(), once) == 0)
        remove(name);
}

// Brings the file to exactly size bytes and keeps what fits: a 100-byte file wanted at 128 gets 28
// fill bytes at offset 100, a longer one loses its end.
bool StateDir::ensureSize(const std::string &name, long size, unsigned char fill) const
{
    const std::string path = file(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st
    { };
    bool ok = fstat(fd, &st) == 0;
    if (ok && st.st_size < size) {
        const std::vector<unsigned char> pad(std::size_t(size - st.st_size), fill);
        ok = pwrite(fd, pad.data(), pad.size(), st.st_size) == ssize_t(pad.size());
    } else if (ok && st.st_size > size) {
        ok = ftruncate(fd, size) == 0;
    }
    close(fd);
    return ok;
}

namespace {
// One lock file as this process holds it. flock belongs to the open file, so opening and locking
// the same path again would wait for ourselves; depth lets nested locks share one descriptor.
struct HeldLock
{
    int fd = -1;
    int depth = 0;
};

// The tool is single-threaded: a plain map is enough to count nesting.
std::map<std::string, HeldLock> &heldLocks()
{
    // Never freed, so a lock released while the process is shutting down still finds the map.
    static auto *held = new std::map<std::string, HeldLock>;
    return *held;
}
} // namespace

FolderLock::FolderLock(const StateDir &dir, const std::string &name)
    : m_path(dir.file(name))
{
    HeldLock &held = heldLocks()[m_path];
    if (held.depth++ > 0)
        return;
    // O_CLOEXEC keeps the descriptor out of programs started with exec, where an inherited copy
    // would go on holding the lock.
    held.fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (held.fd < 0)
        return; // a folder that cannot be written has nothing to protect either
    while (flock(held.fd, LOCK_EX) != 0 && errno == EINTR) { }
}

FolderLock::~FolderLock()
{
    // The depth was raised even if the file could not be opened, so it is lowered in every case;
    // only the outermost lock closes the file.
    HeldLock &held = heldLocks()[m_path];
    if (--held.depth > 0)
        return;
    if (held.fd >= 0)
        close(held.fd); // releases the lock
    held.fd = -1;
}

} // namespace emudfu
