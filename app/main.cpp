#include "app/driver.h"

int main() {
    return td::runFinder();
}
