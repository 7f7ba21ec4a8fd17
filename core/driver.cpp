/*
 * Starts the console, checks expanded memory, loads the catalogue, releases the pages of the
 * handle that load gave, restores the console and returns 0.
 */
#include "core/driver.h"

#include "core/tables.h"
#include "platform/console.h"
#include "store/ems_service.h"
#include "store/loader.h"

namespace td {

int runFinder() {
    resultTable.resultCount = -1;
    platform::consoleStart();
    checkExpandedMemory();
    EmsCatalogue catalogue{};
    catalogue.handle = loadCatalogue(catalogue.lastPage);
    releasePages(catalogue.handle);
    platform::consoleRestore();
    return 0;
}

} // namespace td
