/*
 * Settles any child role first, then returns the app's exit status.
 */
#include "lib/run_app.hpp"
#include "util/child_role.hpp"

int main(int argc, char** argv) {
    lumova::util::run_child_role_if_asked(argc, argv);
    return lumova::lib::run_app(argc, argv);
}
