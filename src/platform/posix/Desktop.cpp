#include "platform/Desktop.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvello::platform {

namespace {

// The program's full path along PATH (found before the fork: the child only calls exec).
std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The user the root program runs for: the one pkexec or sudo names, if any.
bool invokingUser(uid_t& uid, gid_t& gid) {
    if (::geteuid() != 0) return false;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* text = std::getenv(variable);
        if (text == nullptr || *text == '\0') continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        if (errno != 0 || *end != '\0' || value == 0 || value > 0x7fffffffUL) continue;
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(static_cast<uid_t>(value), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            continue;
        uid = found->pw_uid;
        gid = found->pw_gid;
        return true;
    }
    return false;
}

}  // namespace

bool openInFileManager(const std::string& folder, std::string& error) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "it is not a folder";
        return false;
    }
    const std::string program = findProgram("xdg-open");
    if (program.empty()) {
        error = "xdg-open was not found";
        return false;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    const bool dropRights = invokingUser(uid, gid);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};

    // Started twice removed: the middle process ends at once and is waited for here, so the
    // file manager is nobody's child and never lingers as a zombie.
    const pid_t middle = ::fork();
    if (middle < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (middle == 0) {
        if (::fork() != 0) ::_exit(0);
        if (dropRights && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace corvello::platform
