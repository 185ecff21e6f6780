// The summon, the clipboard offer's transfer server and the insertion, wired at start.
#include <signal.h>

#include "lib/wire_portal.hpp"
#include "os/portal/session.hpp"
#include "os/selection.hpp"

namespace lumova::lib {

void wire_summon(shell::App&) {
    // A paste whose reader goes away must fail its write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    os::portal::set_selection_transfer_starter(&os::start_selection_transfer_server);
}

}  // namespace lumova::lib
