// Each block width the processor has, used in its turn, so that the narrower
// forms are run where a wider one would be chosen; the widest again after.
#pragma once

#include "search/byte_search.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

template <typename Test> void forEachBlockWidth(Test test) {
    const td::BlockWidth widest = td::widestBlocks();
    for (td::BlockWidth w : {td::BlockWidth::none, td::BlockWidth::sse2, td::BlockWidth::avx2,
                             td::BlockWidth::avx512}) {
        if (w > widest) break;
        SCOPED_TRACE("block width " + std::to_string(static_cast<int>(w)));
        td::useBlocksUpTo(w);
        test();
    }
    td::useBlocksUpTo(widest);
}

} // namespace testsupport
