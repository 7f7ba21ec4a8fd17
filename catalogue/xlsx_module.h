// The workbook reader and writer as the tools use them: a module of their
// own (tunedeck-xlsx.so), loaded only when a workbook is read or written.
// Why: libxlsxwriter brings libcrypto, and loading both at every start made
// every CSV export hold 6.1 MB where it holds 4.2 (docs/decisions.md).
#pragma once

#include "catalogue/list_xlsx.h"

#include <string>
#include <string_view>

namespace songlist {

// Whether bytes begin as a zip file does (a workbook is one).
bool looksLikeZip(std::string_view firstBytes);

// The workbook functions, the module loaded on the first call: it is looked
// for beside the program (a build folder) and then where make install puts
// it, in ../lib/tunedeck/modules from the program's folder; never by the working
// folder or the environment. nullptr with the cause in error (naming the
// module) when it is missing or of another build.
const XlsxFunctions *xlsxFunctions(std::string &error);

} // namespace songlist
