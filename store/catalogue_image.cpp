#include "store/catalogue_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td {

namespace {

// The text in anonymous memory of the finder's page count, read-only.
class MappedImage final : public CatalogueImage {
  public:
    MappedImage(void *memory, std::size_t size, std::size_t length)
        : memory_(memory), size_(size), length_(length) {}
    ~MappedImage() override { ::munmap(memory_, size_); }
    MappedImage(const MappedImage &) = delete;
    MappedImage &operator=(const MappedImage &) = delete;

    CatalogueView view() const override { return {static_cast<const char *>(memory_), length_}; }

  private:
    void *memory_;       // the mapping, pages of catalogueTextPage
    std::size_t size_;   // its bytes
    std::size_t length_; // bytes of text in it, a zero byte after them
};

// Closes the file however the load ends.
struct OpenFile {
    int fd = -1; // the catalogue, read-only
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Bytes asked of one read: large, so a load is a few hundred calls, and
// bounded, so the kernel's copy stays interruptible.
constexpr std::size_t readChunk = std::size_t{8} << 20;

// Reads up to count bytes at at until the end of the file; the bytes read,
// or -1 with errno set.
long long readAll(int fd, char *at, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, at + done, std::min(count - done, readChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

} // namespace

std::shared_ptr<const CatalogueImage> loadCatalogueImage(const std::string &path, std::string &why,
                                                         ImageRefusal *refused) {
    ImageRefusal unused = ImageRefusal::none;
    ImageRefusal &refusal = refused != nullptr ? *refused : unused;
    refusal = ImageRefusal::failed;
    OpenFile file;
    // As the finder opens it: without waiting on a pipe, and only a regular
    // file, judged by what was opened.
    do
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            why = path + " is not there";
            refusal = ImageRefusal::missing;
        } else if (error == EACCES || error == EPERM) {
            why = path + " may not be read by this user";
            refusal = ImageRefusal::notReadable;
        } else {
            why = path + " cannot be opened: " + std::strerror(error);
        }
        return nullptr;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        why = path + " cannot be read: " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " is " + kindOf(st.st_mode) + ", not a catalogue file";
        refusal = ImageRefusal::notAFile;
        return nullptr;
    }
    // The size is taken once, as the finder takes it: that many bytes at
    // most are read, however the file changes meanwhile.
    const long long fileSize = st.st_size;
    if (!catalogueSizeLoads(fileSize)) {
        why = path + " is too large: " + std::to_string(fileSize) +
              " bytes, and the finder loads at most " + std::to_string(catalogueMaxBytes);
        refusal = ImageRefusal::tooLarge;
        return nullptr;
    }
    const std::size_t size =
        static_cast<std::size_t>(cataloguePagesFor(fileSize)) * catalogueTextPage;
    // Committed at once: faster than a fault a page as the reads come in.
    void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) {
        why = "there is not memory enough for " + path + " (" + std::to_string(size) + " bytes)";
        return nullptr;
    }
    auto *text = static_cast<char *>(memory);
    char header[catalogueHeaderSize];
    const long long headerGot = readAll(
        file.fd, header, static_cast<std::size_t>(std::min<long long>(fileSize, sizeof header)));
    // The text: the rest of the size taken at open, as the finder reads it.
    const long long got =
        headerGot < 0 ? -1 : readAll(file.fd, text, static_cast<std::size_t>(fileSize - headerGot));
    if (got < 0) {
        why = path + " cannot be read: " + std::strerror(errno);
        ::munmap(memory, size);
        return nullptr;
    }
    // The search stops at a zero byte, and the text is followed by one:
    // the memory came zeroed, and the pages hold more than the file.
    const auto textLength = static_cast<std::size_t>(got);
    if (::mprotect(memory, size, PROT_READ) != 0) {
        why = "the memory for " + path + " cannot be made read-only: " + std::strerror(errno);
        ::munmap(memory, size);
        return nullptr;
    }
    refusal = ImageRefusal::none;
    return std::make_shared<const MappedImage>(memory, size, textLength);
}

} // namespace td
