/*
 * Defines the shared tables, which start zeroed: no machine chosen, no criterion set.
 */
#include "model/tables.h"

namespace td {

ResultTable resultTable;
MachineTable machineTable;
SearchCriteria searchCriteria;

} // namespace td
