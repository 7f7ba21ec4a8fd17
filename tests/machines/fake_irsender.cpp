// Stands in for the sender: records its whole argv (argument 0 included,
// which a script cannot see) and the signal state it started with, in the
// current directory, and exits 0.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    std::FILE *args = std::fopen("args", "wb");
    if (!args) return 100;
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, args);
    std::fclose(args);

    std::FILE *status = std::fopen("/proc/self/status", "r");
    std::FILE *signals = std::fopen("signals", "w");
    if (!status || !signals) return 101;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
            std::fputs(line, signals);
    std::fclose(status);
    std::fclose(signals);
    return 0;
}
