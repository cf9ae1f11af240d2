// tovikbt-cli: searches the service as the window does and prints the hits, saying what each
// page did.
#include "cli/cli.h"
#include "http/http.h"

int main(int argc, char** argv) {
    std::stop_source stop;
    const tovik::cli::InterruptWatch watch(stop);
    const tovik::HttpSetup http;
    tovik::cli::Console console;
    return tovik::cli::Main(tovik::cli::CommandLine(argc, argv), console, stop.get_token());
}
