// The benchmarks' entry point: Google Benchmark's own, after the child roles, so that a benchmark
// reading PDFs starts its reader children from this executable as the program does.
#include <benchmark/benchmark.h>

#include "util/child_role.hpp"

int main(int argc, char** argv) {
    lumova::util::run_child_role_if_asked(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
