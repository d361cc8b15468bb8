// The headless command driver executable.
#include <iostream>
#include <string>
#include <vector>

#include "headless_driver.hpp"

int main(int argc, char** argv) {
    orv::shell::headless::Harness harness;
    auto builder = orv::tools::driver_builder();
    // The program's own command line, as a restart or an installer would pass it on.
    builder.args(std::vector<std::string>(argv, argv + argc));
    int code = orv::tools::run_headless_driver(std::move(builder), harness, std::cin, std::cout);
    std::cout.flush();
    // The input thread may still wait on standard input.
    std::_Exit(code);
}
