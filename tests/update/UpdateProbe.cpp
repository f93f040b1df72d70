// A small executable with a version block that stands in for the program in
// the update tests: started, it leaves "<its own path>.started" (its process
// id, its working folder and the descriptors above 2 it found open) and ends.
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <cstdio>
#include <string>
#include <unistd.h>

int main() {
    // Descriptors inherited beyond the standard three.
    std::string inherited;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != ::dirfd(d)) inherited += std::string(e->d_name) + " ";
        }
        ::closedir(d);
    }
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 1;
    char cwd[PATH_MAX] = {};
    if (!::getcwd(cwd, sizeof cwd)) return 1;
    const std::string marker = std::string(exe, static_cast<std::size_t>(n)) + ".started";
    const std::string temporary = marker + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%ld\n%s\n%s\n", static_cast<long>(::getpid()), cwd, inherited.c_str());
    if (std::fclose(f) != 0) return 1;
    return std::rename(temporary.c_str(), marker.c_str()) == 0 ? 0 : 1;
}
