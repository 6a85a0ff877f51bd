/*
 * Sets up a POSIX process at start and runs work on a thread with a chosen stack size.
 * prepare_process fills each closed standard descriptor with /dev/null, so later opens cannot land
 * on 0, 1 or 2, and it ignores SIGPIPE.
 */
#include "cadre/process_setup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace orvane::cadre {

void prepare_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // fcntl fails only on a descriptor that is not open; open descriptors are left alone.
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The lowest free number is `fd` itself; anything else is moved there.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A size the system rejects, such as one below its minimum, fails here, and then no thread is
    // made.
    int code = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // The captureless lambda converts to the plain function pointer pthread_create takes. `work`
    // lives on this stack until the join below, so the pointer to it stays valid.
    if (code == 0)
        code = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                (*static_cast<std::function<void()>*>(data))();
                return nullptr;
            },
            &work);
    pthread_attr_destroy(&attributes);
    if (code != 0)
        return failure(std::strerror(code));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace orvane::cadre
