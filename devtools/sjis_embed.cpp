// Turns a UTF-8 C++ header into one whose non-ASCII text is Shift-JIS (CP932),
// written as octal escapes. Octal escapes stop after three digits, so a
// following digit cannot join them, and a trail byte 0x5C becomes \134
// instead of a bare backslash that would escape the next character.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sjis_embed IN OUT\n");
        return 2;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 2;
    }
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        text.append(chunk, n);
    std::fclose(in);

    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == (iconv_t)-1) {
        std::perror("iconv_open CP932");
        return 2;
    }
    std::string out;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (c < 0x80) {
            out += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80)
            ++j;
        std::string run = text.substr(i, j - i);
        char converted[1024];
        char *src = run.data();
        std::size_t srcLeft = run.size();
        char *dst = converted;
        std::size_t dstLeft = sizeof converted;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == (std::size_t)-1) {
            std::fprintf(stderr, "%s:%zu: no CP932 form for \"%s\" (%s)\n", argv[1], line,
                         run.c_str(), std::strerror(errno));
            return 1;
        }
        for (char *p = converted; p < dst; ++p) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", static_cast<unsigned char>(*p));
            out += esc;
        }
        i = j;
    }
    iconv_close(cd);

    std::FILE *o = std::fopen(argv[2], "wb");
    if (!o || std::fwrite(out.data(), 1, out.size(), o) != out.size() || std::fclose(o) != 0) {
        std::perror(argv[2]);
        return 2;
    }
    return 0;
}
