// A desktop stand-in for the exit-path tests of the local service manager: it starts its own "venue server"
// (itself in that mode, which only waits for SIGTERM), prints the child's process id and ends either through
// the ordinary exit path or at once without exit handlers, as the desktop's regular quit does.
//   local_service_owner --port P (--exit | --quick-exit)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "net/client/local_services.h"

int main(int argc, char** argv)
{
    std::string port;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--kavro-server") {
            // The child: serve nothing, end on SIGTERM.
            sigset_t stop;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTERM);
            sigprocmask(SIG_BLOCK, &stop, nullptr);
            int received = 0;
            sigwait(&stop, &received);
            return 0;
        }
        if (argument == "--port" && i + 1 < argc)
            port = argv[++i];
        else if (argument == "--quick-exit")
            quick = true;
    }
    auto& manager = vyx::net::client::local_service_manager();
    manager.start_local_kavro_service({}, std::stoi(port));
    std::printf("child %d\n", manager.owned_pids().at(0));
    std::fflush(stdout);
    if (quick)
        ::_exit(0);
    std::exit(0);
}
