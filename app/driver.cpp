/*
 * Runs the finder's life as one straight sequence: the terminal is started before anything is
 * drawn, the loader fills in both the handle and the last page, and those pages are released only
 * once the key loop has returned.
 */
#include "app/driver.h"

#include "app/key_loop.h"
#include "platform/console.h"
#include "screen/frame.h"
#include "store/ems_service.h"
#include "store/loader.h"

namespace td {

int runFinder(bool folded) {
    platform::consoleStart();
    checkExpandedMemory();
    EmsCatalogue catalogue{};
    catalogue.handle = loadCatalogue(catalogue.lastPage);
    platform::consoleWrite("\x1b[>1h"); // hide the function-key line: row 25 is ours
    drawScreen();
    runKeyLoop(catalogue.handle, catalogue.lastPage, folded ? MatchRule::folded : MatchRule::exact);
    releasePages(catalogue.handle);
    platform::consoleRestore();
    return 0;
}

} // namespace td
