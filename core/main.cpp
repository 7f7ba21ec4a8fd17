/*
 * Runs the finder; what runFinder returns becomes the exit status.
 */
#include "core/driver.h"

int main() {
    return td::runFinder();
}
