// A catalogue's text held whole in memory, for the programs that search it
// many times at once (the remote): the bytes after the header, in the pages
// the finder would load them in, read-only once loaded and shared by every
// search that reads it. The finder itself keeps its expanded-memory pages.
#pragma once

#include "model/catalogue_format.h"

#include <cstddef>
#include <memory>
#include <string>

namespace td {

// What a search reads: page k is text[k * catalogueTextPage ...], the pages
// lying one after the other; the text ends at length, where a zero byte
// follows it, as in the finder's last page. A zero byte inside a page hides
// the rest of that page, as it does from the finder.
struct CatalogueView {
    const char *text;   // the first page's first byte
    std::size_t length; // bytes of text, the zero byte after them not counted
};

// The loaded text and the memory that holds it; never written after loading.
class CatalogueImage {
  public:
    virtual ~CatalogueImage() = default;
    virtual CatalogueView view() const = 0;
};

// Which check a file failed, for a caller that says what to do about it.
enum class ImageRefusal {
    none,
    missing,     // no file at the path
    notAFile,    // a folder, a pipe, a device
    notReadable, // this user may not read it
    tooLarge,    // larger than the finder loads
    failed,      // a read failed, or there was no memory for it
};

// Loads path with the finder's start-up checks (there, readable, not larger
// than the finder loads); nullptr with why in plain words otherwise, and
// which check failed in refused when it is given.
std::shared_ptr<const CatalogueImage> loadCatalogueImage(const std::string &path, std::string &why,
                                                         ImageRefusal *refused = nullptr);

} // namespace td
