// Copies the catalogue file, after its 140-byte header, into expanded memory.
#pragma once

#include "model/catalogue_format.h"

#include <cstdint>

namespace td {

// The catalogue's pages, made by the loader and searched by every search.
struct EmsCatalogue {
    std::uint16_t handle;
    std::int16_t lastPage;
};

// Returns only when the whole file lies in pages 0..lastPage of the handle,
// the text in page lastPage followed by a zero byte. Every failure prints one
// line and ends the process with status 255, no page left allocated.
std::uint16_t loadCatalogue(std::int16_t &lastPage);

} // namespace td
