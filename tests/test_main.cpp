// The tests' entry point. Like the program, a test program ends with _exit: the runtime's
// detached workers may still be inside libcurl or OpenSSL, or a task of theirs may still run, and
// the exit handlers (the libraries' and our function statics' destructors) would pull their state
// away under them. Started for a child role (a PDF reading), it does that work instead, as the
// program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "util/child_role.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    lumova::util::run_child_role_if_asked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check that would run at exit, run now: what the statics still hold is reachable,
    // as it is in the program, which never destroys them either. A leak ends the program here.
    __lsan_do_leak_check();
#endif
    _exit(status);
}
