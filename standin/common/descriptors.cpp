#include "standin/common/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace standin {

void fill_standard_descriptors() {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, so the one that is closed: those below it are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != standard) std::_Exit(EXIT_FAILURE);
    }
}

std::string remedy_for_error(int error) {
    if (error == EMFILE) return " (raise the limit of open files, ulimit -n)";
    if (error == ENFILE) return " (the system has no more files to open: end some programs)";
    return "";
}

}  // namespace standin
