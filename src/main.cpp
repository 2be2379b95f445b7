#include <fcntl.h>

#include <cerrno>

#include "src/service.hpp"

namespace {

// A closed standard descriptor would be taken by the next file or socket the
// process opens, and log records would be written into that instead.
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Lower numbers are all open by now, so open() returns exactly this one.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_closed_standard_descriptors();
    return tarvik::run_service(argc, argv);
}
