// The one name the workbook module exports: its functions, for the tools
// that load it (xlsx_module.h).
#include "catalogue/list_xlsx.h"

extern "C" __attribute__((visibility("default"))) const songlist::XlsxFunctions *
tunedeck_xlsx_functions() {
    static const songlist::XlsxFunctions functions{songlist::xlsxInterface, songlist::readXlsx,
                                                   songlist::xlsxStart, songlist::xlsxRow,
                                                   songlist::xlsxFinish};
    return &functions;
}
