/*
 * Finds and loads, on first need, the shared module that reads Excel workbooks, so that the
 * program itself starts without it. xlsxFunctions calls load once; load looks beside the running
 * program, then in the installed folder, and accepts the module only if its interface number
 * matches.
 */
#include "catalogue/xlsx_module.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace songlist {

bool looksLikeZip(std::string_view firstBytes) {
    return firstBytes.starts_with(std::string_view("PK\x03\x04", 4));
}

namespace {

// As the build names it (catalogue/CMakeLists.txt).
constexpr const char *xlsxModuleName = TD_XLSX_MODULE_FILE;

// The folder of the running program, from the kernel's link to it.
std::string programFolder() {
    // readlink adds no terminating zero, so the string is built from the returned length.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string whole(path, static_cast<std::size_t>(n));
    const std::size_t slash = whole.rfind('/');
    return slash == std::string::npos ? std::string() : whole.substr(0, slash);
}

const XlsxFunctions *load(std::string &error) {
    const std::string folder = programFolder();
    if (folder.empty()) {
        error = std::string("the workbook module ") + xlsxModuleName +
                " cannot be found: where this program is cannot be told (" + std::strerror(errno) +
                ")";
        return nullptr;
    }
    const std::string beside = folder + "/" + xlsxModuleName;
    const std::string installed = folder + "/" TD_XLSX_MODULE_FOLDER "/" + xlsxModuleName;
    struct stat found {};
    // A reference, not a copy, so that comparing addresses below tells which path was chosen. The
    // one beside the program wins and is already known to exist; only the installed one needs a
    // second stat.
    const std::string &path = ::stat(beside.c_str(), &found) == 0 ? beside : installed;
    if (&path == &installed && ::stat(installed.c_str(), &found) != 0) {
        error =
            "the workbook module is not installed: no " + installed + " (install tunedeck again)";
        return nullptr;
    }
    // RTLD_NOW resolves every function at once, so a missing library function is reported here and
    // not halfway through a workbook.
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = std::string("the workbook module cannot be loaded: ") + ::dlerror();
        return nullptr;
    }
    using Entry = const XlsxFunctions *(*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "tunedeck_xlsx_functions"));
    const XlsxFunctions *functions = entry ? entry() : nullptr;
    if (!functions || functions->interface != xlsxInterface) {
        error = "the workbook module " + path +
                " is of another build of tunedeck (install tunedeck again)";
        ::dlclose(module);
        return nullptr;
    }
    return functions; // kept loaded until the program ends
}

} // namespace

const XlsxFunctions *xlsxFunctions(std::string &error) {
    // Both statics outlive the call: a failed load is not tried again, and each later caller gets
    // the same cause. why comes first because load writes to it.
    static std::string why;
    static const XlsxFunctions *const functions = load(why);
    if (!functions) error = why;
    return functions;
}

} // namespace songlist
