/*
 * Passes the command line to the application's entry point and returns its exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
    return vesk::app::run(argc, argv);
}
