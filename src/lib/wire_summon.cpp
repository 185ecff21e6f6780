// The summon, the clipboard offer's transfer server and the insertion, wired at start.
#include "lib/wire_summon.hpp"

#include <signal.h>

#include "os/selection.hpp"

namespace lumova::lib {

os::portal::SessionHooks session_hooks() {
    os::portal::SessionHooks hooks;
    hooks.start_selection_transfer = &os::start_selection_transfer_server;
    return hooks;
}

void wire_summon(shell::App&) {
    // A paste whose reader goes away must fail its write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace lumova::lib
