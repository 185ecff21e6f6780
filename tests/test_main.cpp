// The tests' entry point. Like the program, a test program ends with _exit: the runtime's
// detached workers may still be inside libcurl or OpenSSL, and the libraries' exit handlers
// would pull their state away under them. Started for a child role (a PDF reading), it does
// that work instead, as the program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "util/child_role.hpp"

int main(int argc, char** argv) {
    lumova::util::run_child_role_if_asked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    return status;  // the leak check runs at exit
#else
    std::fflush(nullptr);
    _exit(status);
#endif
}
