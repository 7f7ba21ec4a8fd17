#include "model/tables.h"

namespace td {

ResultTable resultTable;
MachineTable machineTable;
SearchCriteria searchCriteria;

char *criterionText(int number) {
    SearchCriteria &c = searchCriteria;
    char *const slots[9] = {nullptr,      c.criterion1, c.criterion2, c.criterion3, c.criterion4,
                            c.criterion5, c.criterion6, c.criterion7, c.criterion8};
    return slots[number];
}

} // namespace td
